// corvane-agent's --web.config.file in a lab, against real peers: Debian's Prometheus scrapes
// it over https with basic_auth; curl and openssl s_client are refused without a password,
// with a wrong one, over plain http, below the minimum TLS version and without a client
// certificate; a changed file applies from the next connection, one whose stat is unchanged
// from SIGHUP on. The agent runs in the lab's client namespace and serves on its loopback.
#include <crypt.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_probe.h"
#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kPrometheus = "/usr/bin/prometheus";
const char *const kCurl = "/usr/bin/curl";
const char *const kOpenssl = "/usr/bin/openssl";

std::string agentPath() {
    return agentprobe::agentPath(AGENT_PATH);
}

using agentprobe::waitFor;

std::string bcrypt(const std::string &password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2y$", 10, nullptr, 0, salt, sizeof salt) == nullptr) {
        return {};
    }
    const char *h = crypt_rn(password.c_str(), salt, &data, sizeof data);
    return h != nullptr ? h : "";
}

class AgentTls : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char *tool : {kCurl, kOpenssl}) {
            if (access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_dir = m_net->directory();
        // A CA, the agent's certificate for 127.0.0.1 and a client certificate, both from it.
        const std::string script =
            "set -e; cd '" + m_dir +
            "'; o=openssl; "
            "$o req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=lab-ca -keyout ca.key -out ca.pem; "
            "for n in server client; do "
            "$o req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=$n "
            "-keyout $n.key -out $n.csr; done; "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext; "
            "$o x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile san.ext -out server.pem; "
            "$o x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-out client.pem";
        const lab::RunResult r = m_net->run(m_net->client(), {"/bin/sh", "-c", script}, 30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The web config at one path (rewritten in place, as an editor or a config tool does).
    std::string writeWeb(const std::string &text) {
        const std::string path = m_dir + "/web.yml";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    std::string writeWebConfig(const std::string &users, const std::string &tlsExtra = {}) {
        return writeWeb("tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n" +
                        tlsExtra + "basic_auth_users:\n" + users);
    }

    lab::Process startAgent(const std::string &webConfig) {
        lab::SpawnOptions o;
        o.lifetime = 170s;
        return m_net->spawn(m_net->client(),
                            {agentPath(), "--every", "2", "--quiet", "200", "--wait", "1000",
                             "--web.config.file", webConfig},
                            o);
    }

    // curl's HTTP status (0: no answer) and body.
    struct Reply {
        int status = 0;
        int exitCode = -1;
        std::string body;
    };
    Reply curl(std::vector<std::string> extra,
               const std::string &url = "https://127.0.0.1:9362/metrics") {
        std::vector<std::string> argv = {
            kCurl, "-s", "--max-time", "10", "--cacert", m_dir + "/ca.pem", "-w", "\n%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        const lab::RunResult r = m_net->run(m_net->client(), argv, 20s);
        Reply reply;
        reply.exitCode = r.exitCode;
        const auto nl = r.out.rfind('\n');
        reply.body = nl == std::string::npos ? r.out : r.out.substr(0, nl);
        reply.status = std::atoi(nl == std::string::npos ? r.out.c_str() : r.out.c_str() + nl + 1);
        return reply;
    }

    // A GET of /healthz through openssl s_client (with the client certificate or without);
    // its output.
    std::string sClient(bool withCertificate, const std::string &authorization) {
        std::vector<std::string> argv = {kOpenssl,  "s_client",        "-connect", "127.0.0.1:9362",
                                         "-CAfile", m_dir + "/ca.pem", "-quiet",   "-ign_eof"};
        if (withCertificate) {
            argv.insert(argv.end(),
                        {"-cert", m_dir + "/client.pem", "-key", m_dir + "/client.key"});
        }
        lab::SpawnOptions o;
        o.lifetime = 20s;
        o.stdinText = "GET /healthz HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
                      "\r\nConnection: close\r\n\r\n";
        lab::Process p = m_net->spawn(m_net->client(), argv, o);
        p.wait(15s);
        return p.stdoutText() + p.stderrText();
    }

    std::unique_ptr<lab::Lab> m_net;
    std::string m_dir;
};

// "Basic " and base64 of prom:<password>, for s_client.
std::string basic(const std::string &userPassword) {
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "Basic ";
    std::size_t i = 0;
    for (; i + 2 < userPassword.size(); i += 3) {
        const unsigned v = (unsigned char)userPassword[i] << 16 |
                           (unsigned char)userPassword[i + 1] << 8 |
                           (unsigned char)userPassword[i + 2];
        for (int s = 18; s >= 0; s -= 6) {
            out += abc[(v >> s) & 63];
        }
    }
    if (i < userPassword.size()) {
        unsigned v = (unsigned char)userPassword[i] << 16;
        if (i + 1 < userPassword.size()) {
            v |= (unsigned char)userPassword[i + 1] << 8;
        }
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < userPassword.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST_F(AgentTls, PrometheusScrapesOverHttpsWithBasicAuthAndTheRestIsRefused) {
    if (access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << "Debian's prometheus is not installed (scripts/install-test-tools)";
    }
    lab::Devsim sim = m_net->startDevsim({"--count", "20", "--for", "150000"});
    const std::string web =
        writeWebConfig("  prom: '" + bcrypt("s3cret") + "'\n", "  min_version: TLS13\n");
    lab::Process agent = startAgent(web);
    ASSERT_TRUE(waitFor(
        [&] {
            return curl({"-u", "prom:s3cret"}, "https://127.0.0.1:9362/healthz").status == 200;
        },
        10s))
        << agent.stderrText();

    const std::string config = m_net->writeFile("prometheus.yml", R"(global:
  scrape_interval: 2s
  scrape_timeout: 2s
scrape_configs:
  - job_name: corvane
    scheme: https
    tls_config:
      ca_file: )" + m_dir + R"(/ca.pem
    basic_auth:
      username: prom
      password: s3cret
    static_configs:
      - targets: ['127.0.0.1:9362']
)");
    lab::SpawnOptions po;
    po.lifetime = 170s;
    lab::Process prometheus = m_net->spawn(
        m_net->client(),
        {kPrometheus, "--config.file=" + config, "--storage.tsdb.path=" + m_dir + "/tsdb",
         "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
        po);
    auto query = [&](const std::string &promql) {
        lab::InNamespace in(m_net->client());
        httplib::Client c("127.0.0.1", 9090);
        c.set_connection_timeout(2s);
        c.set_read_timeout(10s);
        const auto res = c.Get("/api/v1/query", {{"query", promql}}, httplib::Headers{});
        if (!res || res->status != 200) {
            return std::string();
        }
        const auto j = nlohmann::json::parse(res->body, nullptr, false);
        if (!j.is_object() || !j.contains("data") || j["data"]["result"].size() != 1) {
            return std::string();
        }
        return j["data"]["result"][0]["value"][1].get<std::string>();
    };
    ASSERT_TRUE(
        waitFor([&] { return query("up") == "1" && query("corvane_devices") == "20"; }, 30s))
        << prometheus.stderrText();

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string url;
        int status;
    };
    const std::string https = "https://127.0.0.1:9362/metrics";
    const std::vector<Case> cases = {
        {"no password", {}, https, 401},
        {"a wrong password", {"-u", "prom:s3cre"}, https, 401},
        {"an unknown user", {"-u", "other:s3cret"}, https, 401},
        {"HEAD without a password", {"-I"}, https, 401},
        {"plain http", {"-u", "prom:s3cret"}, "http://127.0.0.1:9362/metrics", 400},
        {"below min_version", {"-u", "prom:s3cret", "--tls-max", "1.2"}, https, 0},
        {"the right password, gzip", {"-u", "prom:s3cret", "--compressed"}, https, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = curl(c.args, c.url);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.body.find("corvane_devices ") != std::string::npos, c.status == 200) << r.body;
    }
    EXPECT_EQ(agent.stderrText().find("s3cret"), std::string::npos);
    EXPECT_EQ(agent.stderrText().find("$2y$"), std::string::npos);
}

TEST_F(AgentTls, AChangedFileAppliesFromTheNextConnectionAndAnUnchangedStatOnSighup) {
    const std::string web = writeWebConfig("  prom: '" + bcrypt("old") + "'\n");
    lab::Process agent = startAgent(web);
    auto status = [&](const std::string &password, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"-u", "prom:" + password});
        return curl(extra, "https://127.0.0.1:9362/healthz").status;
    };
    ASSERT_TRUE(waitFor([&] { return status("old") == 200; }, 10s)) << agent.stderrText();

    // A new password: the old one is refused from the next connection on.
    writeWebConfig("  prom: '" + bcrypt("new") + "'\n");
    EXPECT_EQ(status("old"), 401);
    EXPECT_EQ(status("new"), 200);

    // Client certificates from the lab CA, required and verified.
    writeWebConfig("  prom: '" + bcrypt("new") + "'\n",
                   "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n");
    EXPECT_EQ(status("new"), 0);
    EXPECT_EQ(status("new", {"--cert", m_dir + "/client.pem", "--key", m_dir + "/client.key"}),
              200);
    const std::string without = sClient(false, basic("prom:new"));
    EXPECT_EQ(without.find("HTTP/1.1 200"), std::string::npos) << without;
    EXPECT_NE(without.find("alert"), std::string::npos) << without;
    const std::string with = sClient(true, basic("prom:new"));
    EXPECT_NE(with.find("HTTP/1.1 200"), std::string::npos) << with;
    const std::string wrong = sClient(true, basic("prom:old"));
    EXPECT_NE(wrong.find("HTTP/1.1 401"), std::string::npos) << wrong;

    // A broken file is reported and the set in force stays.
    writeWeb("tls_server_config: [\n");
    EXPECT_EQ(status("new", {"--cert", m_dir + "/client.pem", "--key", m_dir + "/client.key"}),
              200);
    EXPECT_NE(agent.stderrText().find("web config not taken"), std::string::npos)
        << agent.stderrText();

    // A file rewritten with the same size and modification time is not seen by a connection;
    // SIGHUP reads it.
    writeWebConfig("  prom: '" + bcrypt("one") + "'\n");
    ASSERT_EQ(status("one"), 200);
    struct stat before {};
    ASSERT_EQ(stat(web.c_str(), &before), 0);
    writeWebConfig("  prom: '" + bcrypt("two") + "'\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, web.c_str(), times, 0), 0);
    EXPECT_EQ(status("two"), 401);
    ASSERT_EQ(kill(agent.pid(), SIGHUP), 0);
    EXPECT_TRUE(waitFor([&] { return status("two") == 200; }, 5s)) << agent.stderrText();
    EXPECT_EQ(status("one"), 401);
    EXPECT_EQ(agent.stderrText().find("$2y$"), std::string::npos);
}

TEST_F(AgentTls, TheExampleFileServesWithItsPassword) {
    // docs/prometheus/web-config.yml with the lab's certificate and key.
    std::ifstream in(WEB_CONFIG_EXAMPLE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string name : {"agent.crt", "agent.key"}) {
        const auto at = text.find("/etc/corvane-agent/" + name);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 19 + name.size(), name == "agent.crt" ? "server.pem" : "server.key");
    }
    lab::Process agent = startAgent(writeWeb(text));
    ASSERT_TRUE(waitFor(
        [&] {
            return curl({"-u", "prometheus:change-me"}, "https://127.0.0.1:9362/healthz").status ==
                   200;
        },
        10s))
        << agent.stderrText();
    EXPECT_EQ(curl({"-u", "prometheus:change-m"}).status, 401);
}

TEST_F(AgentTls, AnUnusableFileAtStartEndsWithExit1AndSaysWhy) {
    const std::string hash = bcrypt("x");
    struct Case {
        std::string yaml;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"tls_server_config: [\n", "not valid YAML"},
        {"tls_config:\n  cert_file: server.pem\n", "'tls_config' is not a key"},
        {"tls_server_config:\n  cert_file: server.pem\n", "needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  cipher_suites: "
         "[x]\n",
         "'cipher_suites' is not a key"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: "
         "Maybe\n",
         "unknown client_auth_type 'Maybe'"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
         "  client_auth_type: RequireAndVerifyClientCert\n",
         "needs client_ca_file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: "
         "SSL3\n",
         "unknown min_version 'SSL3'"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: server.key\n",
         "cannot use cert_file"},
        {"tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n",
         "cannot use key_file"},
        {"basic_auth_users:\n  prom: plaintext\n", "is not a bcrypt hash"},
        {"basic_auth_users:\n  'a:b': '" + hash + "'\n", "cannot hold ':'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        const std::string web = writeWeb(c.yaml);
        const lab::RunResult r = m_net->run(
            m_net->client(), {agentPath(), "--rounds", "1", "--web.config.file", web}, 10s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("serving"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(hash), std::string::npos) << r.err;
    }
    const lab::RunResult missing =
        m_net->run(m_net->client(), {agentPath(), "--web.config.file", m_dir + "/none.yml"}, 10s);
    EXPECT_EQ(missing.exitCode, 2) << missing.err;
}

}  // namespace
