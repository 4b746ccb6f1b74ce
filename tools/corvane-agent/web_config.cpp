#include "corvane-agent/web_config.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace agent {

namespace {

// Go's tls.ClientAuthType names, as the exporter toolkit takes them.
struct ClientAuth {
    const char *name;
    int verifyMode;
    bool verifiesChain;
};
constexpr ClientAuth kClientAuth[] = {
    {"NoClientCert", SSL_VERIFY_NONE, false},
    {"RequestClientCert", SSL_VERIFY_PEER, false},
    {"RequireAnyClientCert", SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, false},
    {"VerifyClientCertIfGiven", SSL_VERIFY_PEER, true},
    {"RequireAndVerifyClientCert", SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, true},
};

const ClientAuth *clientAuth(const std::string &name) {
    for (const auto &c : kClientAuth) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

int tlsVersion(const std::string &name) {
    if (name == "TLS10") {
        return TLS1_VERSION;
    }
    if (name == "TLS11") {
        return TLS1_1_VERSION;
    }
    if (name == "TLS12") {
        return TLS1_2_VERSION;
    }
    if (name == "TLS13") {
        return TLS1_3_VERSION;
    }
    return -1;
}

std::string resolved(const std::string &file, const std::string &base) {
    if (file.empty() || file.front() == '/' || base.empty()) {
        return file;
    }
    return base + "/" + file;
}

std::string readAll(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sslErrors() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) {
            text += "; ";
        }
        text += buf;
    }
    return text;
}

std::string sha256(const std::string &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char *>(md), n);
}

// "Basic <base64 of user:password>", decoded; false for any other form.
bool basicCredentials(const std::string &header, std::string &user, std::string &password) {
    constexpr std::string_view scheme = "basic ";
    if (header.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) {
            return false;
        }
    }
    std::string b64 = header.substr(scheme.size());
    while (!b64.empty() && b64.front() == ' ') {
        b64.erase(0, 1);
    }
    while (!b64.empty() && (b64.back() == ' ' || b64.back() == '\t')) {
        b64.pop_back();
    }
    if (b64.empty() || b64.size() % 4 != 0 || b64.size() > 4096) {
        return false;
    }
    std::string out(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(b64.data()),
                                  static_cast<int>(b64.size()));
    if (n < 0) {
        return false;
    }
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) {
        --len;
    }
    out.resize(len);
    const auto colon = out.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    user = out.substr(0, colon);
    password = out.substr(colon + 1);
    return true;
}

}  // namespace

WebConfigParse parseWebConfig(const std::string &yamlText, const std::string &baseDirectory) {
    WebConfigParse r;
    WebConfig c;
    try {
        const YAML::Node root = YAML::Load(yamlText);
        if (root.IsNull()) {
            r.config = c;  // an empty file: plain HTTP, no users
            return r;
        }
        if (!root.IsMap()) {
            r.error = "the file is not a YAML mapping";
            return r;
        }
        for (const auto &entry : root) {
            const std::string key = entry.first.as<std::string>();
            if (key == "tls_server_config") {
                const YAML::Node &t = entry.second;
                if (t.IsNull()) {
                    continue;
                }
                if (!t.IsMap()) {
                    r.error = "tls_server_config is not a mapping";
                    return r;
                }
                WebConfig::Tls tls;
                for (const auto &e : t) {
                    const std::string k = e.first.as<std::string>();
                    if (!e.second.IsNull() && !e.second.IsScalar()) {
                        r.error = "tls_server_config: '" + k +
                                  "' is not a key corvane-agent reads as a list or mapping "
                                  "(cert_file, key_file, client_auth_type, client_ca_file, "
                                  "min_version, max_version take one value)";
                        return r;
                    }
                    const std::string v = e.second.IsNull() ? "" : e.second.as<std::string>();
                    if (k == "cert_file") {
                        tls.certFile = resolved(v, baseDirectory);
                    } else if (k == "key_file") {
                        tls.keyFile = resolved(v, baseDirectory);
                    } else if (k == "client_ca_file") {
                        tls.clientCaFile = resolved(v, baseDirectory);
                    } else if (k == "client_auth_type") {
                        if (!v.empty() && clientAuth(v) == nullptr) {
                            r.error = "tls_server_config: unknown client_auth_type '" + v +
                                      "' (NoClientCert, RequestClientCert, RequireAnyClientCert, "
                                      "VerifyClientCertIfGiven, RequireAndVerifyClientCert)";
                            return r;
                        }
                        if (!v.empty()) {
                            tls.clientAuthType = v;
                        }
                    } else if (k == "min_version" || k == "max_version") {
                        const int version = v.empty() ? 0 : tlsVersion(v);
                        if (version < 0) {
                            r.error = "tls_server_config: unknown " + k + " '" + v +
                                      "' (TLS10, TLS11, TLS12, TLS13)";
                            return r;
                        }
                        (k == "min_version" ? tls.minVersion : tls.maxVersion) =
                            version == 0 && k == "min_version" ? TLS1_2_VERSION : version;
                    } else {
                        r.error = "tls_server_config: '" + k +
                                  "' is not a key corvane-agent reads (cert_file, key_file, "
                                  "client_auth_type, client_ca_file, min_version, max_version)";
                        return r;
                    }
                }
                if (tls.certFile.empty() || tls.keyFile.empty()) {
                    r.error = "tls_server_config needs both cert_file and key_file";
                    return r;
                }
                if (clientAuth(tls.clientAuthType)->verifiesChain && tls.clientCaFile.empty()) {
                    r.error = "client_auth_type " + tls.clientAuthType + " needs client_ca_file";
                    return r;
                }
                if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
                    r.error = "tls_server_config: max_version is below min_version";
                    return r;
                }
                c.tls = tls;
            } else if (key == "basic_auth_users") {
                const YAML::Node &u = entry.second;
                if (u.IsNull()) {
                    continue;
                }
                if (!u.IsMap()) {
                    r.error = "basic_auth_users is not a mapping of names to bcrypt hashes";
                    return r;
                }
                for (const auto &e : u) {
                    const std::string name = e.first.as<std::string>();
                    const std::string hash = e.second.IsNull() ? "" : e.second.as<std::string>();
                    if (name.find(':') != std::string::npos) {
                        r.error = "basic_auth_users: a user name cannot hold ':'";
                        return r;
                    }
                    if (hash.rfind("$2", 0) != 0 || hash.size() != 60) {
                        r.error = "basic_auth_users: the hash of '" + name +
                                  "' is not a bcrypt hash (htpasswd -nBC 10 \"\" | tr -d ':\\n')";
                        return r;
                    }
                    c.users[name] = hash;
                }
            } else {
                r.error = "'" + key +
                          "' is not a key corvane-agent reads (tls_server_config, "
                          "basic_auth_users)";
                return r;
            }
        }
    } catch (const YAML::Exception &e) {
        r.error = std::string("not valid YAML: ") + e.what();
        return r;
    }
    r.config = c;
    return r;
}

bool bcryptMatches(const std::string &password, const std::string &hash) {
    crypt_data data{};
    const char *out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    if (out == nullptr || out[0] == '*') {
        return false;
    }
    const std::size_t n = std::strlen(out);
    return n == hash.size() && CRYPTO_memcmp(out, hash.data(), n) == 0;
}

struct WebSecurity::State {
    SSL_CTX *ctx = nullptr;
    std::map<std::string, std::string> users;
    std::vector<std::string> files;  // the config file and those it names
    ~State() {
        if (ctx != nullptr) {
            SSL_CTX_free(ctx);
        }
    }
};

WebSecurity::WebSecurity(std::string path, Log log)
    : m_path(std::move(path)), m_log(std::move(log)) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) != nullptr) {
        crypt_data data{};
        if (const char *h = crypt_rn("corvane-agent", salt, &data, sizeof data); h != nullptr) {
            m_dummyHash = h;
        }
    }
}

WebSecurity::~WebSecurity() = default;

std::string WebSecurity::signature(const std::vector<std::string> &files) {
    std::string s;
    for (const auto &f : files) {
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) {
            s += f + ":missing;";
            continue;
        }
        s += f + ":" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino) + "." +
             std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return s;
}

std::shared_ptr<WebSecurity::State> WebSecurity::build(std::string &error) const {
    bool ok = false;
    const std::string text = readAll(m_path, ok);
    if (!ok) {
        error = "cannot read " + m_path;
        return nullptr;
    }
    const auto slash = m_path.rfind('/');
    const WebConfigParse parsed =
        parseWebConfig(text, slash == std::string::npos ? "." : m_path.substr(0, slash));
    if (!parsed.config) {
        error = m_path + ": " + parsed.error;
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->users = parsed.config->users;
    state->files.push_back(m_path);
    if (const auto &tls = parsed.config->tls) {
        state->files.push_back(tls->certFile);
        state->files.push_back(tls->keyFile);
        if (!tls->clientCaFile.empty()) {
            state->files.push_back(tls->clientCaFile);
        }
        ERR_clear_error();
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        state->ctx = ctx;
        if (ctx == nullptr) {
            error = "cannot set up TLS: " + sslErrors();
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(ctx, tls->minVersion);
        SSL_CTX_set_max_proto_version(ctx, tls->maxVersion);
        SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_use_certificate_chain_file(ctx, tls->certFile.c_str()) != 1) {
            error = "cannot use cert_file " + tls->certFile + ": " + sslErrors();
            return nullptr;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            error = "cannot use key_file " + tls->keyFile +
                    " (or it does not fit cert_file): " + sslErrors();
            return nullptr;
        }
        const ClientAuth *auth = clientAuth(tls->clientAuthType);
        if (!tls->clientCaFile.empty()) {
            if (SSL_CTX_load_verify_locations(ctx, tls->clientCaFile.c_str(), nullptr) != 1) {
                error = "cannot use client_ca_file " + tls->clientCaFile + ": " + sslErrors();
                return nullptr;
            }
            if (STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(tls->clientCaFile.c_str())) {
                SSL_CTX_set_client_CA_list(ctx, names);
            }
        }
        if (auth->verifiesChain) {
            SSL_CTX_set_verify(ctx, auth->verifyMode, nullptr);
        } else {
            // A certificate is asked for (or required) but not checked against a CA.
            SSL_CTX_set_verify(ctx, auth->verifyMode, [](int, X509_STORE_CTX *) { return 1; });
        }
    }
    return state;
}

bool WebSecurity::load(std::string &error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto state = build(error);
    if (!state) {
        return false;
    }
    m_seen = signature(state->files);
    m_state = std::move(state);
    return true;
}

void WebSecurity::refresh(bool force) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string now = signature(m_state->files);
    if (!force && now == m_seen) {
        return;
    }
    m_seen = now;
    std::string error;
    auto state = build(error);
    if (!state) {
        m_log("web config not taken, the one in force stays: " + error);
        return;
    }
    // The new set may name other files; they are watched from now on.
    m_seen = signature(state->files);
    m_state = std::move(state);
    {
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        m_verified.clear();
    }
    m_log("web config read anew from " + m_path + (m_state->ctx ? ": TLS" : ": plain HTTP") +
          (m_state->users.empty()
               ? ""
               : ", basic auth for " + std::to_string(m_state->users.size()) + " users"));
}

std::shared_ptr<WebSecurity::State> WebSecurity::current() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

SSL *WebSecurity::newSession() {
    const auto state = current();
    return state && state->ctx ? SSL_new(state->ctx) : nullptr;
}

bool WebSecurity::tlsEnabled() {
    const auto state = current();
    return state && state->ctx != nullptr;
}

bool WebSecurity::authRequired() {
    const auto state = current();
    return state && !state->users.empty();
}

bool WebSecurity::authorized(const std::string &authorization) {
    const auto state = current();
    if (!state || state->users.empty()) {
        return true;
    }
    std::string user;
    std::string password;
    if (!basicCredentials(authorization, user, password)) {
        return false;
    }
    const auto it = state->users.find(user);
    const std::string &hash = it == state->users.end() ? m_dummyHash : it->second;
    // bcrypt is slow by design (tens of ms): a pair that matched once is remembered by its
    // digest, so each scrape does not pay for it again.
    const std::string key = sha256(hash + '\0' + user + '\0' + password);
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        if (m_verified.count(key) != 0) {
            return it != state->users.end();
        }
    }
    const bool match = bcryptMatches(password, hash) && it != state->users.end();
    if (match) {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        if (m_verified.size() >= 1024) {
            m_verified.clear();
        }
        m_verified.insert(key);
    }
    return match;
}

}  // namespace agent
