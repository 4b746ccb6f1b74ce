// --web.config.file: TLS and basic authentication in the YAML form that Prometheus's exporters
// read (tls_server_config, basic_auth_users with bcrypt hashes). The file, and the certificate,
// key and CA files it names, are looked at again when a connection comes (a stat of each) and
// on SIGHUP; a changed set is read anew. A set that cannot be used (a YAML, certificate or key
// error) is reported once in the log and the set in force stays.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace agent {

struct WebConfig {
    struct Tls {
        std::string certFile;  // relative names are taken from the config file's directory
        std::string keyFile;
        std::string clientCaFile;
        std::string clientAuthType = "NoClientCert";
        int minVersion = TLS1_2_VERSION;
        int maxVersion = 0;  // 0: the highest OpenSSL has
    };
    std::optional<Tls> tls;
    std::map<std::string, std::string> users;  // name -> bcrypt hash
};

// The file's content as a WebConfig, or why not (the message names the key, never a hash).
struct WebConfigParse {
    std::optional<WebConfig> config;
    std::string error;
};
WebConfigParse parseWebConfig(const std::string &yamlText, const std::string &baseDirectory);

// A password against a bcrypt hash ($2a$, $2b$, $2y$), by libxcrypt; the result is compared in
// constant time.
bool bcryptMatches(const std::string &password, const std::string &hash);

class WebSecurity {
public:
    using Log = std::function<void(const std::string &)>;
    WebSecurity(std::string path, Log log);
    ~WebSecurity();
    WebSecurity(const WebSecurity &) = delete;
    WebSecurity &operator=(const WebSecurity &) = delete;

    // The first read, at start: false with `error` set when the file cannot be used.
    bool load(std::string &error);
    // Reads the files again if any of them changed since the last look (force: in any case).
    void refresh(bool force = false);

    // A TLS session for a new connection, or nullptr when the set in force has no TLS.
    SSL *newSession();
    bool tlsEnabled();
    bool authRequired();
    // An Authorization header against the users in force; true when no users are set.
    bool authorized(const std::string &authorization);

private:
    struct State;
    static std::string signature(const std::vector<std::string> &files);
    std::shared_ptr<State> build(std::string &error) const;
    std::shared_ptr<State> current();

    const std::string m_path;
    const Log m_log;
    std::string m_dummyHash;  // an unknown user costs a bcrypt run as well
    std::mutex m_mutex;
    std::shared_ptr<State> m_state;
    std::string m_seen;  // the signature last read, good or not
    std::mutex m_cacheMutex;
    std::set<std::string> m_verified;  // digests of (hash, user, password) that matched
};

}  // namespace agent
