// corvane-agent's HTTP side in a lab, against real clients: curl for byte ranges, Debian's
// Prometheus scraping while hundreds of idle connections and a few that send their header a
// byte at a time are held open, and SIGTERM with all of them connected. The agent runs in the
// lab's client namespace (it discovers devsim's devices there) and serves on its loopback.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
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

std::string agentPath() {
    return agentprobe::agentPath(AGENT_PATH);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

using agentprobe::connectLoopback;
using agentprobe::Crowd;

using agentprobe::waitFor;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AgentHttp : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }

    lab::Process startAgent(std::vector<std::string> args) {
        args.insert(args.begin(), agentPath());
        lab::SpawnOptions o;
        o.lifetime = 170s;
        return m_net->spawn(m_net->client(), args, o);
    }

    bool healthy() { return agentprobe::get(m_net->client(), 9362, "/healthz").status == 200; }

    std::unique_ptr<lab::Lab> m_net;
};

struct CurlReply {
    int status = 0;
    std::string headers;  // lower-case names
    std::string body;
};

TEST_F(AgentHttp, RangesAreCutToTheBodyOnEveryPathAndEncoding) {
    if (access(kCurl, X_OK) != 0) {
        GTEST_SKIP() << "curl is not installed";
    }
    // A few hundred devices: /metrics of some 100 KB, its gzip body some 10 KB.
    lab::Devsim sim = m_net->startDevsim({"--count", "400"});
    lab::Process agent = startAgent({"--every", "3600", "--quiet", "300"});
    ASSERT_TRUE(waitFor(
        [&] {
            const auto text = agentprobe::get(m_net->client(), 9362, "/metrics").body;
            return agentprobe::sampleValue(text, "corvane_devices").value_or(0) == 400;
        },
        20s))
        << agent.stderrText();

    int n = 0;
    auto curl = [&](const std::vector<std::string> &extra, const std::string &path) {
        const std::string stem = m_net->directory() + "/curl" + std::to_string(++n);
        std::vector<std::string> argv = {kCurl, "-s",         "-o",         stem + ".body",
                                         "-D",  stem + ".hd", "--max-time", "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:9362" + path);
        const lab::RunResult r = m_net->run(m_net->client(), argv, 20s);
        CurlReply reply;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        reply.headers = readFile(stem + ".hd");
        std::transform(reply.headers.begin(), reply.headers.end(), reply.headers.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        reply.body = readFile(stem + ".body");
        if (reply.headers.rfind("http/1.1 ", 0) == 0) {
            reply.status = std::atoi(reply.headers.c_str() + 9);
        }
        return reply;
    };

    for (const std::string path : {"/metrics", "/devices", "/healthz", "/"}) {
        for (const bool gzip : {false, true}) {
            SCOPED_TRACE(path + (gzip ? " gzip" : " plain"));
            std::vector<std::string> enc;
            if (gzip) {
                enc = {"-H", "Accept-Encoding: gzip"};
            }
            // The whole body, as the server encodes it (curl leaves it encoded).
            const CurlReply whole = curl(enc, path);
            ASSERT_EQ(whole.status, 200) << whole.headers;
            const std::size_t size = whole.body.size();
            ASSERT_GT(size, 10u);
            const bool encoded = whole.headers.find("content-encoding: gzip") != std::string::npos;
            if (gzip && (path == "/metrics" || path == "/devices")) {
                EXPECT_TRUE(encoded) << whole.headers;
            }
            if (path == "/metrics") {
                EXPECT_GT(size, gzip ? 5000u : 50000u) << "the fixture needs a larger body";
            }

            struct Case {
                std::string range;
                std::size_t first;  // the bytes expected: [first, first + length)
                std::size_t length;
            };
            const std::size_t s = size;
            const std::vector<Case> parts = {
                {"bytes=0-9", 0, 10},  // before the end
                {"bytes=" + std::to_string(s - 5) + "-" + std::to_string(s + 100000), s - 5, 5},
                {"bytes=" + std::to_string(s - 1) + "-", s - 1, 1},  // the last byte
                {"bytes=-" + std::to_string(s + 1000), 0, s},        // suffix too long
                {"bytes=3-" + std::to_string(s * 3), 3, s - 3},      // across the end
            };
            for (const Case &c : parts) {
                SCOPED_TRACE(c.range);
                std::vector<std::string> args = enc;
                args.insert(args.end(), {"-H", "Range: " + c.range});
                const CurlReply part = curl(args, path);
                EXPECT_EQ(part.status, 206) << part.headers;
                // Compared as a whole: a failure must not print the process memory it got.
                EXPECT_EQ(part.body.size(), c.length);
                EXPECT_TRUE(part.body == whole.body.substr(c.first, c.length));
                EXPECT_NE(part.headers.find("content-range: bytes " + std::to_string(c.first) +
                                            "-" + std::to_string(c.first + c.length - 1) + "/" +
                                            std::to_string(s)),
                          std::string::npos)
                    << part.headers;
                EXPECT_NE(part.headers.find("content-length: " + std::to_string(c.length)),
                          std::string::npos)
                    << part.headers;
                // HEAD says the same length and sends nothing.
                args.push_back("-I");
                const CurlReply head = curl(args, path);
                EXPECT_EQ(head.status, 206);
                EXPECT_NE(head.headers.find("content-length: " + std::to_string(c.length)),
                          std::string::npos)
                    << head.headers;
            }
            // Past the end: nothing of the body, not a byte of anything else.
            for (const std::string &range :
                 {"bytes=" + std::to_string(s) + "-",
                  "bytes=" + std::to_string(s + 48000) + "-" + std::to_string(s + 96000),
                  std::string("bytes=-0")}) {
                SCOPED_TRACE(range);
                std::vector<std::string> args = enc;
                args.insert(args.end(), {"-H", "Range: " + range});
                const CurlReply past = curl(args, path);
                EXPECT_EQ(past.status, 416) << past.headers;
                EXPECT_NE(past.headers.find("content-range: bytes */" + std::to_string(s)),
                          std::string::npos)
                    << past.headers;
                EXPECT_EQ(past.headers.find("content-encoding"), std::string::npos) << past.headers;
                EXPECT_LT(past.body.size(), 100u);
                EXPECT_EQ(past.body.find("corvane_"), std::string::npos) << past.body;
            }
        }
    }
    EXPECT_EQ(agent.stop(), 0) << agent.stderrText();
}

TEST_F(AgentHttp, ScrapesAnswerWhileIdleAndSlowClientsAreHeldAndSigtermEndsAtOnce) {
    if (access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << "Debian's prometheus is not installed (scripts/install-test-tools)";
    }
    lab::Devsim sim = m_net->startDevsim({"--count", "50", "--for", "150000"});
    lab::Process agent = startAgent({"--every", "1", "--quiet", "200", "--wait", "2000"});
    ASSERT_TRUE(waitFor([&] { return healthy(); }, 10s)) << agent.stderrText();

    // Prometheus gives up on a scrape after 3 s (the goal is 1 s; the old server kept scrapes
    // waiting for 30 s).
    const std::string config = m_net->writeFile("prometheus.yml", R"(global:
  scrape_interval: 3s
  scrape_timeout: 3s
  evaluation_interval: 3s
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ['127.0.0.1:9362']
)");
    lab::SpawnOptions po;
    po.lifetime = 170s;
    lab::Process prometheus =
        m_net->spawn(m_net->client(),
                     {kPrometheus, "--config.file=" + config,
                      "--storage.tsdb.path=" + m_net->directory() + "/tsdb",
                      "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
                     po);
    auto query = [&](const std::string &promql) {
        lab::InNamespace in(m_net->client());
        httplib::Client c("127.0.0.1", 9090);
        c.set_connection_timeout(2s);
        c.set_read_timeout(10s);
        const auto res = c.Get("/api/v1/query", {{"query", promql}}, httplib::Headers{});
        if (!res || res->status != 200) {
            return nlohmann::json();
        }
        const auto j = nlohmann::json::parse(res->body, nullptr, false);
        return j.is_object() && j.contains("data") ? j["data"].value("result", nlohmann::json())
                                                   : nlohmann::json();
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto up = query("up");
            return up.is_array() && up.size() == 1 && up[0]["value"][1] == "1";
        },
        30s))
        << prometheus.stderrText();

    // 500 idle connections and 4 that send their header a byte every 2 s, held for 15 s.
    Crowd crowd(m_net->client(), 9362, 500, 4, 2000ms, 60s);
    ASSERT_TRUE(waitFor([&] { return crowd.open() == 504; }, 10s)) << crowd.open();
    const auto heldFrom = Clock::now();
    double worst = 0;
    int failed = 0;
    int probes = 0;
    std::string failures;
    while (Clock::now() - heldFrom < 15s) {
        for (const char *path : {"/metrics", "/healthz"}) {
            lab::InNamespace in(m_net->client());
            httplib::Client c("127.0.0.1", 9362);
            c.set_connection_timeout(5s);
            c.set_read_timeout(5s);
            const auto start = Clock::now();
            const auto res = c.Get(path);
            const double took = seconds(Clock::now() - start);
            worst = std::max(worst, took);
            ++probes;
            if (!res || res->status != 200) {
                ++failed;
                failures += std::string(path) + " after " + std::to_string(took) + " s; ";
            }
        }
        std::this_thread::sleep_for(250ms);
    }
    const int crowdOpen = crowd.open();
    EXPECT_EQ(failed, 0) << failures;
    // The goal is 1 s; it answers in milliseconds (the old server: 5 s and more).
    EXPECT_LT(worst, 3.0) << probes << " probes";
    EXPECT_GE(crowdOpen, 500) << "the crowd was held";
    // Neither kind holds the agent for ever: idle ones end after the keep-alive time, slow
    // ones when their header has not come in full within the request time.
    EXPECT_GE(crowd.idleClosed(), 500);
    EXPECT_GE(crowd.slowClosed(), 4);

    // Every scrape of Prometheus in that time succeeded within its time-out.
    const auto upMin = query("min_over_time(up[14s])");
    ASSERT_TRUE(upMin.is_array() && upMin.size() == 1) << upMin.dump();
    EXPECT_EQ(upMin[0]["value"][1], "1") << query("up[15s]").dump();
    const auto scrapes = query("count_over_time(up[14s])");
    ASSERT_TRUE(scrapes.is_array() && scrapes.size() == 1) << scrapes.dump();
    EXPECT_GE(std::stod(scrapes[0]["value"][1].get<std::string>()), 4) << scrapes.dump();

    // SIGTERM with the crowd and Prometheus's keep-alive connection still open.
    const auto termAt = Clock::now();
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    const auto status = agent.wait(10s);
    const double stopTook = seconds(Clock::now() - termAt);
    crowd.stop();
    ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
    EXPECT_EQ(*status, 0) << agent.stderrText();
    EXPECT_LT(stopTook, 2.0);
    EXPECT_NE(agent.stderrText().find("corvane-agent: stopped"), std::string::npos)
        << agent.stderrText();
}

TEST_F(AgentHttp, AtTheConnectionLimitTheOldestIdleOnesCloseAndScrapesStillAnswer) {
    // A descriptor limit of 300 leaves room for 236 connections.
    lab::Devsim sim = m_net->startDevsim({"--count", "20"});
    lab::Process agent = m_net->spawn(
        m_net->client(),
        {"/usr/bin/prlimit", "--nofile=300:300", agentPath(), "--every", "1", "--quiet", "200"},
        lab::SpawnOptions{});
    ASSERT_TRUE(waitFor([&] { return healthy(); }, 10s)) << agent.stderrText();

    Crowd crowd(m_net->client(), 9362, 400, 0, 2000ms, 30s);
    const auto start = Clock::now();
    double worst = 0;
    int failed = 0;
    // Well within the 5 s an idle connection may wait: every close now makes room.
    while (Clock::now() - start < 3s) {
        const auto asked = Clock::now();
        if (!healthy()) {
            ++failed;
        }
        worst = std::max(worst, seconds(Clock::now() - asked));
        std::this_thread::sleep_for(100ms);
    }
    const int closedEarly = crowd.idleClosed();
    crowd.stop();
    EXPECT_EQ(failed, 0);
    EXPECT_LT(worst, 2.0);
    EXPECT_GE(closedEarly, 164) << "the connections past the limit were not closed";
    EXPECT_EQ(agent.stop(), 0) << agent.stderrText();
    EXPECT_NE(agent.stderrText().find("connections open, the limit: the oldest idle ones are "
                                      "closed"),
              std::string::npos)
        << agent.stderrText();
    EXPECT_EQ(agent.stderrText().find("the HTTP server stopped"), std::string::npos);
}

TEST_F(AgentHttp, OtherMethodsGet405AtOnceAndBurstsOfScrapersConnectWithoutRetry) {
    lab::Devsim sim = m_net->startDevsim({"--count", "3"});
    lab::Process agent = startAgent({"--every", "0.5", "--quiet", "200"});
    ASSERT_TRUE(waitFor([&] { return healthy(); }, 10s)) << agent.stderrText();

    // POSTs that announce a body and never send it, more of them than there are workers:
    // each is refused at once and its connection closed, and a scrape meanwhile answers.
    {
        lab::InNamespace in(m_net->client());
        std::vector<int> posts;
        for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "POST", "POST", "POST",
                                   "OPTIONS", "POST", "POST"}) {
            const int fd = connectLoopback(9362);
            ASSERT_GE(fd, 0);
            const std::string request = std::string(method) +
                                        " /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                        "1000\r\n\r\n";
            ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
            posts.push_back(fd);
        }
        const auto start = Clock::now();
        for (const int fd : posts) {
            std::string reply;
            char buf[1024];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 4000) <= 0) {
                    break;
                }
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;  // closed by the agent
                }
                reply.append(buf, static_cast<std::size_t>(n));
            }
            close(fd);
            EXPECT_EQ(reply.rfind("HTTP/1.1 405 ", 0), 0u) << reply;
            EXPECT_NE(reply.find("Allow: GET, HEAD"), std::string::npos) << reply;
        }
        // The old server read each body until its 5 s time-out.
        EXPECT_LT(seconds(Clock::now() - start), 2.0);
    }
    EXPECT_TRUE(healthy());

    // The listen backlog takes a burst of scrapers: ss shows it as Send-Q of the listener.
    const lab::RunResult ss =
        m_net->run(m_net->client(), {"/usr/bin/ss", "-ltnH", "sport", "=", ":9362"}, 10s);
    std::istringstream fields(ss.out);
    std::string state, recvQ, sendQ;
    fields >> state >> recvQ >> sendQ;
    EXPECT_GE(std::atoi(sendQ.c_str()), 20) << ss.out << ss.err;

    // 20 scrapers at once: each connects without a SYN retry (the first comes after 1 s).
    std::vector<double> connectTimes(20, -1);
    std::vector<int> statuses(20, 0);
    {
        std::atomic<int> ready{0};
        std::vector<std::thread> scrapers;
        for (int i = 0; i < 20; ++i) {
            scrapers.emplace_back([&, i] {
                lab::InNamespace in(m_net->client());
                ++ready;
                while (ready < 20) {
                    std::this_thread::yield();
                }
                const auto start = Clock::now();
                const int fd = connectLoopback(9362);
                connectTimes[static_cast<std::size_t>(i)] = seconds(Clock::now() - start);
                if (fd < 0) {
                    return;
                }
                const std::string get =
                    "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                send(fd, get.data(), get.size(), MSG_NOSIGNAL);
                char buf[16] = {};
                if (recv(fd, buf, 12, MSG_WAITALL) == 12) {
                    statuses[static_cast<std::size_t>(i)] = std::atoi(buf + 9);
                }
                close(fd);
            });
        }
        for (auto &t : scrapers) {
            t.join();
        }
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_LT(connectTimes[static_cast<std::size_t>(i)], 0.9) << "scraper " << i;
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 200) << "scraper " << i;
    }
    EXPECT_EQ(agent.stop(), 0) << agent.stderrText();
}

TEST_F(AgentHttp, UsageErrorsEndWithExit2AndSayWhy) {
    // The lab interface's own broadcast address: the client's address is in a /24.
    const auto addresses = m_net->client().addresses();
    ASSERT_FALSE(addresses.empty());
    std::string broadcast = addresses.front();
    broadcast = broadcast.substr(0, broadcast.rfind('.')) + ".255";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--every", "nan"}, "--every"},
        {{"--every", "inf"}, "--every"},
        {{"--every", "-1"}, "--every"},
        {{"--every", "0"}, "--every"},
        {{"--rounds", "-1"}, "--rounds"},
        {{"--rounds", "18446744073709551616"}, "--rounds"},
        {{"--listen", "224.0.5.128:9362"}, "multicast"},
        {{"--listen", "239.1.2.3:9362"}, "multicast"},
        {{"--listen", "255.255.255.255:9362"}, "broadcast"},
        {{"--listen", broadcast + ":9362"}, "broadcast address of"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {agentPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const lab::RunResult r = m_net->run(m_net->client(), argv, 10s);
        EXPECT_EQ(r.exitCode, 2) << c.args.front() << " " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("serving"), std::string::npos) << r.err;
    }
}

}  // namespace
