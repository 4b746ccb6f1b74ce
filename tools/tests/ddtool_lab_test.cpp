// ddtool end to end: the program runs in the lab's client namespace against devsim.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/firewall_hint.h"
#include "devsim/wire.h"  // devsim's device-side codec, for a scripted device
#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;

// Runs the real ddtool program in the lab's client namespace and judges it by its exit code, its
// output and the requests the simulated devices logged. Many tests start devsim with kDevices, run
// a command through DdtoolLab::ddtool and compare request counts, where type 0 counts requests of
// whatever type. A scripted device gives replies that devsim does not, and a pseudo-terminal
// answers the password prompt. Exit code 1 stands for a refusal by the device, 2 for bad usage and
// 3 for no answer. The fixture gathers output so that TearDown can look for leaked passwords.
const char *const kAlpha = "00:80:a3:00:00:01";

// Two devices; alpha takes the build's default password and refuses others with 3/12.
const char *const kDevices = R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "name": "alpha", "modelName": "Hublink QX 8", "firmware": "6.1",
   "refusal": {"status": 3, "code": 12, "text": "Wrong password"}, "values": [5, 6, 7],
   "rebootDowntimeMs": 0, "answerTwice": true},
  {"mac": "00:80:a3:00:00:02", "name": "beta"}])";

class DdtoolLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        // Skipping in the base SetUp does not end this function; without the return, a lab would
        // be built for a test that will not run.
        if (IsSkipped()) {
            return;
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }

    // Runs ddtool to its end or the timeout and adds both output streams to m_outputs for the
    // check in TearDown. The default of 20 s leaves room for the 7.5 s that a query waits for a
    // device that does not answer.
    lab::RunResult ddtool(std::vector<std::string> args,
                          std::chrono::milliseconds timeout = 20000ms) {
        args.insert(args.begin(), DDTOOL_PATH);
        lab::RunResult r = m_net->run(m_net->client(), args, timeout);
        m_outputs += r.out + r.err;
        return r;
    }

    void TearDown() override {
        // Whatever ran, the password never showed.
        EXPECT_EQ(m_outputs.find(CORVANE_DEFAULT_PASSWORD), std::string::npos) << m_outputs;
        // This is the wrong password the tests use on purpose; a refused password must not show
        // either.
        EXPECT_EQ(m_outputs.find("not-the-password"), std::string::npos) << m_outputs;
    }

    std::unique_ptr<lab::Lab> m_net;
    // Output of programs started with m_net->spawn or runOnTerminal does not get here by itself;
    // the terminal test appends it by hand.
    std::string m_outputs;
};

TEST_F(DdtoolLab, DiscoversAsTableAndJson) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto table = ddtool({"discover", "--quiet", "300", "--max", "5000"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.rfind("MAC ADDRESS", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("00:80:a3:00:00:01  10.200.1.50  alpha"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("beta"), std::string::npos) << table.out;

    const auto json = ddtool({"--json", "discover", "--quiet", "300", "--max", "5000"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["count"], 2);  // alpha answered twice; one record per device
    ASSERT_EQ(j["devices"].size(), 2u);
    for (const auto &d : j["devices"]) {
        EXPECT_EQ(d["localAddress"], "10.200.1.1");
    }
    // Two runs of discover so far and two queries logged, so a single query per run was enough to
    // find both devices.
    EXPECT_EQ(sim.requestCount(1), 2u);

    // Global options are taken after the subcommand as well.
    const auto after = ddtool({"discover", "--quiet", "300", "--max", "5000", "--json"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(nlohmann::json::parse(after.out)["count"], 2);
}

TEST_F(DdtoolLab, WatchPrintsEachDeviceOnce) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto r = ddtool({"--json", "watch", "--for", "1000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> macs;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        macs.push_back(nlohmann::json::parse(r.out.substr(start, nl - start))["mac"]);
    }
    // The devices answer in no fixed order, so the MACs are sorted before the comparison. alpha
    // answers twice, which would show here as a third entry if watch repeated devices.
    std::sort(macs.begin(), macs.end());
    EXPECT_EQ(macs, (std::vector<std::string>{"00:80:a3:00:00:01", "00:80:a3:00:00:02"}));
}

TEST_F(DdtoolLab, RunsEachCommandAgainstTheDevice) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string wrongPassword = m_net->writeFile("pw.txt", "not-the-password\n");
    const struct {
        std::vector<std::string> args;
        int exit;
        const char *shows;  // in stdout + stderr
        int type;           // request type devsim must have logged
        const char *field;  // ... with this log field
        nlohmann::json value;
    } cases[] = {
        {{"query", kAlpha}, 0, "Name:          alpha", 1, "mac", kAlpha},
        {{"values", kAlpha}, 0, "2      7", 11, "mac", kAlpha},
        {{"--password-file", wrongPassword, "reboot", kAlpha},
         1,
         "refused by the device (status 3, error 12: Wrong password)",
         5,
         "refused",
         true},
        {{"set-static", kAlpha, "10.200.1.60", "255.255.255.0", "10.200.1.254"},
         0,
         "set-static 00:80:a3:00:00:01: done",
         3,
         "ip",
         "10.200.1.60"},
        {{"set-dhcp", kAlpha, "on"}, 0, "done", 7, "dhcp", 1},
        {{"send-config", kAlpha, "--ext2", "4660", "--ext5", "abcd"},
         0,
         "done",
         9,
         "settings",
         nlohmann::json::array({225, 229})},
        {{"reboot", kAlpha}, 0, "reboot 00:80:a3:00:00:01: done", 5, "passwordOk", true},
    };
    // The rows run against one devsim in this order. Both the printed text and the logged field
    // are checked, so a command that claims success without having sent the right request fails.
    for (const auto &c : cases) {
        // Counts add up over the rows, so the check is relative: the two reboot rows share type 5,
        // and the second must take its count from 1 to 2.
        const std::size_t before = sim.requestCount(c.type);
        const auto r = ddtool(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args[0] << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos)
            << c.args[0] << ": " << r.out << r.err;
        // One address: the command goes out once, without a device query first.
        ASSERT_EQ(sim.waitForRequests(before + 1, c.type, 2s), before + 1) << c.args[0];
        // ddtool has ended and the assertion before has waited for its request, so the last log
        // line belongs to this row.
        const auto lines = sim.logLines();
        const auto last = nlohmann::json::parse(lines.back());
        EXPECT_EQ(last["type"], c.type);
        EXPECT_EQ(last[c.field], c.value) << c.args[0] << ": " << lines.back();
    }
    // Seven rows and seven requests in total: a device query sent in addition to a command would
    // show here.
    EXPECT_EQ(sim.requestCount(0), std::size(cases));

    const auto json =
        ddtool({"--json", "--password-file", wrongPassword, "set-dhcp", kAlpha, "off"});
    EXPECT_EQ(json.exitCode, 1);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["result"], "refused");
    EXPECT_EQ(j["status"], 3);
    EXPECT_EQ(j["code"], 12);
    EXPECT_EQ(j["message"], "Wrong password");
}

// A device with one MAC in the simulator's namespace that answers value-list queries with a
// reply the test sets: for replies devsim does not give (a refused list, a list with a text).
class ScriptedDevice {
public:
    // Returns after serve() has tried to bind its port and join the group, so a query sent
    // straight afterwards is not lost. m_ready is also set when that failed, which ends the wait;
    // the test then has to look at failed().
    explicit ScriptedDevice(const lab::Namespace &ns) {
        // Started here, once every member exists.
        m_thread = std::thread([this, where = &ns] { serve(*where); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readyCv.wait(lock, [this] { return m_ready; });
    }
    // The thread uses the members, so it must be joined before they are destroyed. serve() wakes
    // at least every 50 ms while idle and then sees m_stop.
    ~ScriptedDevice() {
        m_stop = true;
        m_thread.join();
    }
    ScriptedDevice(const ScriptedDevice &) = delete;
    ScriptedDevice &operator=(const ScriptedDevice &) = delete;

    // Must agree with the MAC text 00:80:a3:00:00:77 that the test passes to ddtool.
    static constexpr devsim::Mac kMac{0x00, 0x80, 0xa3, 0x00, 0x00, 0x77};

    // Fields of the next value-list replies: status, then code and text when given, then values.
    void setReply(int status, std::optional<int> code, std::optional<std::string> text,
                  std::vector<std::uint16_t> values) {
        // Changes the four fields in one step, so a reply that serve() builds holds either the old
        // set or the new one, not a mix.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_code = code;
        m_text = std::move(text);
        m_values = std::move(values);
    }
    bool failed() const { return m_failed; }

private:
    // Runs on the device's thread until the destructor stops it: receives a request, decodes it
    // with devsim's codec, ignores it unless it names kMac, and answers the sender with the fields
    // from setReply().
    void serve(const lab::Namespace &ns) {
        // Linux keeps the network namespace per thread, so entering it here leaves the test's
        // thread where it is. It must come before socket(), because a socket belongs to the
        // namespace it was created in.
        lab::InNamespace in(ns);
        lab::requireLabNamespace();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(2362);
        ip_mreqn group{};
        // The kernel takes in packets for a multicast group once a socket has joined it. The
        // interface fields of group stay zero, which leaves the choice of interface to the kernel.
        inet_pton(AF_INET, "224.0.5.128", &group.imr_multiaddr);
        // The join is tried after a successful bind, and a failure of either sets m_failed, which
        // keeps the loop below from starting. A socket that could not be created makes bind fail
        // too.
        m_failed = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
                   setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ready = true;
        }
        m_readyCv.notify_all();
        while (!m_stop && !m_failed) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms limit brings the loop back to m_stop when no packet comes; a timeout and
            // an error are treated alike.
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
            if (n <= 0) {
                continue;
            }
            std::string error;
            const auto req = devsim::decodeRequest(
                std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), &error);
            if (!req || req->mac != kMac) {
                continue;  // a discovery for all, or for another device
            }
            devsim::Bytes reply;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The reply repeats the signature of the request. A value query gets a value list;
                // another request for this MAC gets a device info that carries nothing but the
                // MAC.
                devsim::ReplyWriter w(req->signature, req->type == devsim::kValueQuery
                                                          ? devsim::kValueList
                                                          : devsim::kDeviceInfo);
                w.mac(devsim::kTagMac, kMac);
                if (req->type == devsim::kValueQuery) {
                    w.integer(devsim::kTagReplyStatus, static_cast<std::uint32_t>(m_status), 1);
                    // An unset code or text is left out of the packet, which is different from
                    // sending 0 or an empty text: the absent code is what several cases of the
                    // test below depend on.
                    if (m_code) {
                        w.integer(devsim::kTagReplyCode, static_cast<std::uint32_t>(*m_code), 1);
                    }
                    if (m_text) {
                        w.text(devsim::kTagReplyText, *m_text);
                    }
                    if (!m_values.empty()) {
                        w.values(m_values);
                    }
                }
                reply = w.finish();
            }
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
        }
        close(fd);
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_readyCv;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    int m_status = 0;
    std::optional<int> m_code;
    std::optional<std::string> m_text;
    std::vector<std::uint16_t> m_values;
};

// Pins how ddtool tells a refusal from a list. In these cases a reply with an error number is a
// refusal. Without one, the status can pass for a count: 200 is above --max 10 and so a refusal,
// but 2 is read as two values, and the output has a row 1 with value 0.
TEST_F(DdtoolLab, ValuesTellsARefusalByItsErrorNumber) {
    ScriptedDevice device(m_net->sim());
    // Without a bound socket the cases below would end in no reply; stopping here shows the real
    // cause.
    ASSERT_FALSE(device.failed());
    const std::string mac = "00:80:a3:00:00:77";
    const struct {
        const char *what;
        int status;
        std::optional<int> code;
        std::optional<std::string> text;
        std::vector<std::uint16_t> values;
        std::vector<std::string> extraArgs;
        int exit;
        const char *shows;  // in stdout + stderr
    } cases[] = {
        {"refusal with code and text",
         3,
         12,
         "Busy",
         {},
         {},
         1,
         "values 00:80:a3:00:00:77: refused by the device (status 3, error 12: Busy)"},
        {"refusal with code only", 2, 7, std::nullopt, {}, {}, 1, "(status 2, error 7: )"},
        // A count never exceeds --max: status 200 with a limit of 10 is a refusal.
        {"refusal above --max without code",
         200,
         std::nullopt,
         "Later",
         {},
         {"--max", "10"},
         1,
         "(status 200, error 0: Later)"},
        // A text with a good list is not a refusal; it is shown.
        {"list with a text",
         0,
         std::nullopt,
         "calibrated",
         {40, 41},
         {},
         0,
         "the device's text: calibrated"},
        {"plain list", 0, std::nullopt, std::nullopt, {9}, {}, 0, "0      9"},
        // The limit of ddQueryList's result (a count, or the device's non-zero status): status 2
        // without an error number cannot be told from a list of two values.
        {"refusal without code", 2, std::nullopt, "No", {}, {}, 0, "1      0"},
    };
    for (const auto &c : cases) {
        device.setReply(c.status, c.code, c.text, c.values);
        std::vector<std::string> args{"values", mac};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const auto r = ddtool(args);
        EXPECT_EQ(r.exitCode, c.exit) << c.what << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos)
            << c.what << ": " << r.out << r.err;
    }

    device.setReply(0, std::nullopt, "calibrated", {40, 41});
    const auto json = ddtool({"--json", "values", mac});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["values"], nlohmann::json::array({40, 41}));
    EXPECT_EQ(j["message"], "calibrated");

    device.setReply(3, 12, "Busy", {});
    const auto refused = ddtool({"--json", "values", mac});
    EXPECT_EQ(refused.exitCode, 1);
    const auto k = nlohmann::json::parse(refused.out);
    EXPECT_EQ(k["result"], "refused");
    EXPECT_EQ(k["status"], 3);
    EXPECT_EQ(k["code"], 12);
}

// Collects the lines ddtool printed so far.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is left out, so a line that ddtool has written in part is not
    // counted.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

TEST_F(DdtoolLab, WatchEndsOnCtrlCWithTheDevicesSoFar) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    lab::Process p = m_net->spawn(m_net->client(), {DDTOOL_PATH, "--json", "watch"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (linesOf(p.stdoutText()).size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(linesOf(p.stdoutText()).size(), 2u) << p.stdoutText() << p.stderrText();
    // An empty result means the process still runs, so the exit seen next is due to the signal.
    EXPECT_FALSE(p.wait(200ms)) << "watch without --for ended by itself";
    kill(p.pid(), SIGINT);
    const auto status = p.wait(5s);
    ASSERT_TRUE(status) << "watch did not end on SIGINT";
    EXPECT_EQ(*status, 0) << p.stderrText();
    EXPECT_EQ(linesOf(p.stdoutText()).size(), 2u) << p.stdoutText();
}

TEST_F(DdtoolLab, WatchForRunsItsTimeAcrossStopAndContinue) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    // Taken before the process starts, so elapsed is at least as long as its run time. A value
    // below 1500 ms then proves an early end.
    const auto start = std::chrono::steady_clock::now();
    lab::Process p = m_net->spawn(m_net->client(), {DDTOOL_PATH, "watch", "--for", "1500"});
    std::this_thread::sleep_for(300ms);
    // Some blocking Linux calls return early with EINTR when a stopped process continues. The stop
    // at about 300 ms and the continue 100 ms later fall well inside the 1500 ms, so a wait that
    // is not resumed would end the watch too soon.
    kill(p.pid(), SIGSTOP);
    std::this_thread::sleep_for(100ms);
    kill(p.pid(), SIGCONT);
    const auto status = p.wait(10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << p.stderrText();
    EXPECT_GE(elapsed, 1500ms) << "watch --for ended early after SIGSTOP/SIGCONT";
    EXPECT_NE(p.stdoutText().find("beta"), std::string::npos) << p.stdoutText();
}

// Runs ddtool in the client namespace on a pseudo-terminal, answers its password prompt with
// `typed` and returns its exit status and everything the terminal showed.
std::pair<int, std::string> runOnTerminal(const lab::Namespace &ns,
                                          const std::vector<std::string> &args,
                                          const std::string &typed) {
    // Owns the strings that argv points into, so it must not change once the pointers are taken.
    std::vector<std::string> argvText{DDTOOL_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argvText) {
        argv.push_back(a.data());
    }
    // execv finds the end of the list by this null pointer. Building the list before the fork
    // keeps allocation out of the child, where a lock held by another thread of the parent would
    // stay locked.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its controlling terminal and as stdin, stdout and stderr;
    // the parent reads and types through master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        // Only system calls between fork and exec: into the lab namespace, with a hard bound.
        alarm(30);
        if (setns(ns.fd(), CLONE_NEWNET) != 0) {
            // _exit ends the child without running the exit handlers or flushing the buffers
            // copied from the test process. 126 and 127 differ from the exit codes the tests
            // expect of ddtool.
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + 25s;
    // Collects output until ddtool closes the terminal or 25 s pass. That is less than the child's
    // alarm of 30 s, which stays set across execv and bounds a child that hangs.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;  // EIO: the program closed the terminal
        }
        shown.append(buf, static_cast<std::size_t>(n));
        // Searches the whole text so far, because the prompt can arrive split over two reads. The
        // prompt stays in shown, so the flag is needed to keep the password from being typed
        // again.
        if (!answered && shown.find("Device password: ") != std::string::npos) {
            const std::string line = typed + "\n";
            EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            answered = true;
        }
    }
    // Closing the master hangs up the terminal, which normally ends a child that is still running,
    // before waitpid waits for it.
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus its number, as in a shell: the alarm would give 128 + 14
    // = 142.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), shown};
}

TEST_F(DdtoolLab, AsksForThePasswordWithoutEcho) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const struct {
        std::string typed;
        int exit;
        const char *shows;
    } cases[] = {
        {"not-the-password", 1, "refused by the device (status 3, error 12: Wrong password)"},
        {CORVANE_DEFAULT_PASSWORD, 0, "set-dhcp 00:80:a3:00:00:01: done"},
    };
    for (const auto &c : cases) {
        const auto [exit, shown] =
            runOnTerminal(m_net->client(), {"--ask-password", "set-dhcp", kAlpha, "on"}, c.typed);
        m_outputs += shown;  // TearDown checks that no password showed
        EXPECT_EQ(shown.rfind("Device password: ", 0), 0u) << shown;
        EXPECT_EQ(exit, c.exit) << shown;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
    }
    // Both attempts reached the device, so the wrong password was refused there and not by ddtool.
    EXPECT_EQ(sim.requestCount(7), std::size(cases));
}

TEST_F(DdtoolLab, LabrunKeepsTheDevsimLifetimeItIsGiven) {
    // labrun builds a lab of its own; a --for among the devsim arguments replaces its default.
    for (const std::string devsimArgs : {"--count 2 --for 20000", "--count 2 --for=20000"}) {
        // Runs once with a space and once with '=' before the lifetime, as labrun has to recognise
        // both spellings inside the one argument string.
        const auto run = m_net->run(m_net->client(),
                                    {LABRUN_PATH, "--devsim", devsimArgs, "--", DDTOOL_PATH,
                                     "discover", "--quiet", "300", "--max", "3000"},
                                    30s);
        EXPECT_EQ(run.exitCode, 0) << devsimArgs << ": " << run.out << run.err;
        EXPECT_NE(run.out.find("devsim-00002"), std::string::npos) << devsimArgs << ": " << run.out;
    }
}

TEST_F(DdtoolLab, ReportsNoDeviceAndNoReply) {
    const auto none = ddtool({"discover", "--quiet", "200", "--max", "600"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.err.find("no device found"), std::string::npos);

    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    // Nobody has this MAC: the query waits out the 7.5 s reply wait.
    const auto absent = ddtool({"query", "00:80:a3:99:99:99"});
    // The same exit code as for an empty search; the message tells the two apart.
    EXPECT_EQ(absent.exitCode, 3);
    EXPECT_NE(absent.err.find("no reply"), std::string::npos);
}

TEST_F(DdtoolLab, SetStaticAppliesTheSettingsDialogsAddressRulesUnlessForced) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    struct Case {
        const char *ip, *mask, *gateway, *message;
    } cases[] = {
        {"224.1.2.3", "0.0.0.0", "192.168.9.9", "Invalid subnet mask"},
        {"224.1.2.3", "255.255.255.0", "0.0.0.0", "Invalid IP address (class D network)"},
        {"240.0.0.1", "255.0.0.0", "0.0.0.0", "Invalid IP address (class E network)"},
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", "Invalid IP address"},
        {"10.0.0.0", "255.0.0.0", "0.0.0.0",
         "Invalid network configuration (network or host portion is invalid)"},
        {"10.255.255.255", "255.0.0.0", "0.0.0.0", "Invalid IP address (broadcast address)"},
        {"10.200.1.60", "255.255.255.0", "10.200.2.1",
         "Invalid network configuration (no route from host to gateway)"},
    };
    for (const Case &c : cases) {
        const auto r = ddtool({"set-static", kAlpha, c.ip, c.mask, c.gateway});
        EXPECT_EQ(r.exitCode, 2) << c.ip << " " << c.mask << " " << c.gateway << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("ddtool: ") + c.message + " ("), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("done"), std::string::npos);
    }
    EXPECT_EQ(sim.requestCount(0), 0u) << "a refused address is never sent";

    // --force sends what the rules refuse; the device decides.
    const auto forced =
        ddtool({"set-static", kAlpha, "224.1.2.3", "255.255.255.0", "0.0.0.0", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(sim.requestCount(0), 1u);
}

TEST_F(DdtoolLab, RefusesBadUsageWithoutSending) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"reboot"},
        {"reboot", "ff:ff:ff:ff:ff:ff"},
        {"reboot", kAlpha, "--password", "x"},
        {"query", "00:80:a3:00:00"},
        {"set-static", kAlpha, "10.200.1.060", "255.255.255.0", "10.200.1.254"},
        {"set-static", kAlpha, "10.200.1.60", "255.255.255", "10.200.1.254"},
        {"set-static", kAlpha, "10.200.1.60", "255.255.255.0"},
        {"set-dhcp", kAlpha, "maybe"},
        {"send-config", kAlpha},
        {"send-config", kAlpha, "--ext1", "0g"},
        {"send-config", kAlpha, "--ext2", "65536"},
        {"discover", "--quiet", "0"},
        {"--password-file", "/nonexistent", "reboot", kAlpha},
        {"--password-file", "/dev/null", "--ask-password", "reboot", kAlpha},
        {"--empty-password", "--ask-password", "reboot", kAlpha},
        // The lab runs it without a controlling terminal, so there is nobody to ask.
        {"--ask-password", "reboot", kAlpha},
        {"watch", "--every", "0"},
        {"watch", "--for", "-5"},
        {"doctor", "--wait", "99999999"},
    };
    for (const auto &args : cases) {
        const auto r = ddtool(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
        // CLI11's own errors carry the program's name like ddtool's.
        EXPECT_EQ(r.err.rfind("ddtool: ", 0), 0u) << r.err;
    }
    // One check after the loop covers the rows together: a request from whichever row would raise
    // the total.
    EXPECT_EQ(sim.requestCount(0), 0u);

    // What the errors say.
    const struct {
        std::vector<std::string> args;
        const char *says;
    } texts[] = {
        {{"bogus", "--json"}, "ddtool: unknown command 'bogus'; the commands are discover,"},
        {{"--signature", "CRVN", "discovr"}, "unknown command 'discovr'"},
        {{}, "ddtool: a command is needed: discover, watch,"},
        {{"discover", "--quiet", "0"},
         "ddtool: --quiet: takes 1 to 4294967294 milliseconds (about 49 days), not '0'"},
        {{"discover", "--max", "lots"}, "--max: takes 1 to 4294967294 milliseconds"},
        {{"watch", "--every", "0"}, "--every: takes 100 to 86400000 milliseconds (24 h), not '0'"},
    };
    for (const auto &t : texts) {
        const auto r = ddtool(t.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
        // CLI11 adds this hint to its errors by default; ddtool's messages must come without it.
        EXPECT_EQ(r.err.find("Run with --help"), std::string::npos) << r.err;
    }
    EXPECT_EQ(sim.requestCount(0), 0u);

    const auto version = ddtool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("ddtool ", 0), 0u);
    const auto help = ddtool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("set-static"), std::string::npos);
}

// A password file that holds no password is refused before anything is sent; an empty
// password goes out only with --empty-password. A pipe with a password is read.
TEST_F(DdtoolLab, PasswordFileMustHoldAPassword) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string empty = m_net->writeFile("empty.txt", "");
    // The correct password stands on the second line. ddtool must refuse the file for its empty
    // first line and not read on to find it.
    const std::string blankFirst =
        m_net->writeFile("blank.txt", "\n" CORVANE_DEFAULT_PASSWORD "\n");
    const std::string fifo = m_net->directory() + "/nobody-writes";
    // Nobody opens this FIFO for writing, and a plain blocking open for reading would wait for a
    // writer without end. The table below uses it to check that ddtool gives up.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string file;
        const char *says;
    } cases[] = {
        {empty, "is empty; to send an empty password, use --empty-password"},
        {blankFirst, "starts with an empty line; to send an empty password, use --empty-password"},
        {m_net->directory(), "is a directory"},
        {"/dev/zero", "is not a regular file"},
        {fifo, "nothing was written to it"},  // no writer: empty after a bounded wait, no hang
    };
    // A directory and /dev/zero are refused for what they are: reading /dev/zero would meet
    // neither an end nor a newline.
    for (const auto &c : cases) {
        const auto r = ddtool({"--password-file", c.file, "reboot", kAlpha});
        EXPECT_EQ(r.exitCode, 2) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
    }
    EXPECT_EQ(sim.requestCount(0), 0u);

    // Asked for: the empty password goes out, and alpha refuses it.
    const auto explicitEmpty = ddtool({"--empty-password", "set-dhcp", kAlpha, "on"});
    EXPECT_EQ(explicitEmpty.exitCode, 1) << explicitEmpty.out << explicitEmpty.err;
    EXPECT_NE(explicitEmpty.err.find("Wrong password"), std::string::npos) << explicitEmpty.err;
    // Waits for the log entry, since the last log line read next has to be that of this command.
    ASSERT_EQ(sim.waitForRequests(1, 7, 2s), 1u);
    EXPECT_EQ(nlohmann::json::parse(sim.logLines().back())["passwordOk"], false);

    // A FIFO that a writer fills is read like a file.
    const std::string piped = m_net->directory() + "/piped";
    ASSERT_EQ(mkfifo(piped.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so this cannot run on the test's
    // own thread, which goes on to start ddtool as that reader.
    std::thread writer([&piped] {
        const int fd = open(piped.c_str(), O_WRONLY);
        if (fd >= 0) {
            const std::string pw = CORVANE_DEFAULT_PASSWORD "\n";
            (void)!write(fd, pw.data(), pw.size());
            close(fd);
        }
    });
    const auto fromPipe = ddtool({"--password-file", piped, "set-dhcp", kAlpha, "off"});
    writer.join();
    EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.out << fromPipe.err;
}

// The words of the one command in the text that starts with prefix and stands in single quotes.
std::vector<std::string> quotedCommand(const std::string &text, const std::string &prefix) {
    const std::size_t at = text.find("'" + prefix);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find('\'', at + 1);
    std::vector<std::string> words;
    std::istringstream in(text.substr(at + 1, end - at - 1));
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// A stateful default-deny input ruleset in the client's namespace (the table and chain of
// Debian's /etc/nftables.conf, as on users' machines) drops every reply. ddtool with its
// defaults gives up after devscout's 10 s, not a minute, and says why in one line whose
// nftables command, run as it stands, lets the devices be found.
TEST_F(DdtoolLab, FirewallDropsTheRepliesUntilOurRuleAllowsThem) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string nft = access("/usr/sbin/nft", X_OK) == 0 ? "/usr/sbin/nft" : "nft";
    const std::string ruleset =
        m_net->writeFile("deny.nft",
                         "table inet filter {\n"
                         "  chain input {\n"
                         "    type filter hook input priority filter; policy drop;\n"
                         "    ct state established,related accept\n"
                         "    iif \"lo\" accept\n"
                         "  }\n"
                         "}\n");
    lab::runTool("ip", {"netns", "exec", m_net->client().name(), nft, "-f", ruleset});

    const auto started = std::chrono::steady_clock::now();
    const auto dropped = ddtool({"discover"}, 30000ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(dropped.exitCode, 3) << dropped.out << dropped.err;
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 20s) << "no reply at all: the search gives up after 10 s";
    EXPECT_GE(sim.requestCount(1), 1u) << "the query did not reach the devices";
    EXPECT_NE(dropped.err.find("no device found"), std::string::npos) << dropped.err;
    EXPECT_NE(dropped.err.find(corvane::noReplyFirewallHint()), std::string::npos) << dropped.err;
    // The hint is one line, and the nftables rule comes first.
    EXPECT_EQ(std::count(dropped.err.begin(), dropped.err.end(), '\n'), 2) << dropped.err;
    EXPECT_LT(dropped.err.find("'nft "), dropped.err.find("'firewall-cmd ")) << dropped.err;
    // --first takes longer: still no reply after 10 s, and the search goes on.
    const auto longer = ddtool({"discover", "--first", "12000"}, 30000ms);
    EXPECT_EQ(longer.exitCode, 3) << longer.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started - waited, 11500ms);

    // doctor (root here) sees the dropping chain and no rule for the replies; its probe gets no
    // reply and shows the hint.
    const auto before = ddtool({"doctor", "--probe", "--wait", "800"});
    EXPECT_EQ(before.exitCode, 3) << before.out << before.err;
    EXPECT_NE(
        before.out.find("1 input chain(s) with policy drop; no rule accepts UDP from port 2362"),
        std::string::npos)
        << before.out;
    EXPECT_NE(before.out.find("10.200.1.1: no reply"), std::string::npos) << before.out;

    std::vector<std::string> allow = quotedCommand(dropped.err, "nft ");
    ASSERT_GE(allow.size(), 2u) << dropped.err;
    allow[0] = nft;
    allow.insert(allow.begin(), {"netns", "exec", m_net->client().name()});
    lab::runTool("ip", allow);
    const auto allowed = ddtool({"--json", "discover", "--quiet", "300", "--max", "5000"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(nlohmann::json::parse(allowed.out)["count"], 2) << allowed.out;

    const auto after = ddtool({"doctor", "--probe", "--wait", "800"});
    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("a rule accepts UDP from port 2362"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("10.200.1.1: 2 devices answered"), std::string::npos) << after.out;
}

// doctor without --probe sends nothing, and says what a search would use.
TEST_F(DdtoolLab, DoctorReportsWithoutSending) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto r = ddtool({"doctor"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // These are pieces of the report and not whole lines. For firewalld and ufw just the label is
    // matched, because the state behind it depends on the machine.
    for (const char *line :
         {"c0", "10.200.1.1/24", "used", "lo", "skipped: ", "from 10.200.1.1: ok",
          "firewalld: ", "ufw: ", "nftables: no input chain with policy drop",
          "net.ipv4.ip_unprivileged_port_start = "}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Gives a stray request time to reach devsim's log before the count is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.requestCount(0), 0u);
}

// Parses the complete lines of ddtool's JSON output. A last line without its newline is skipped,
// as the process may still be writing it; a complete line that is not JSON makes parse throw and
// the test fail.
std::vector<nlohmann::json> jsonLines(const std::string &text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    }
    return out;
}

// Waits until pred holds for the JSON lines of p's output, or 10 s passed.
template <typename Pred>
bool waitForLines(lab::Process &p, Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        // pred gets the lines from the start of the output each time, not just the new ones, so it
        // can still find an event printed before this call.
        if (pred(jsonLines(p.stdoutText()))) {
            return true;
        }
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

// watch queries round after round: devices that come up later are shown; with --changes also
// a renamed device and one that stopped answering.
TEST_F(DdtoolLab, WatchSeesLateDevicesChangesAndGoneOnes) {
    // Two watches run side by side, with and without --changes, so the same events on the network
    // can be compared in both outputs.
    lab::Process plain =
        m_net->spawn(m_net->client(), {DDTOOL_PATH, "--json", "watch", "--every", "300"});
    lab::Process changes = m_net->spawn(
        m_net->client(), {DDTOOL_PATH, "--json", "watch", "--every", "300", "--changes"});
    std::this_thread::sleep_for(700ms);  // two rounds with nobody there
    EXPECT_EQ(plain.stdoutText(), "");

    std::optional<lab::Devsim> sim(m_net->startDevsim({}, kDevices));
    const auto both = [](const std::vector<nlohmann::json> &lines) { return lines.size() >= 2; };
    ASSERT_TRUE(waitForLines(plain, both)) << plain.stdoutText() << plain.stderrText();
    ASSERT_TRUE(waitForLines(changes, both)) << changes.stdoutText() << changes.stderrText();
    for (const auto &j : jsonLines(changes.stdoutText())) {
        EXPECT_EQ(j["event"], "new") << j;
    }
    // Both watches go on querying, one query each per round.
    const std::size_t queries = sim->requestCount(1);
    // The starting count is read after both watches showed the devices, so the two further queries
    // come from later rounds.
    EXPECT_GE(sim->waitForRequests(queries + 2, 1, 2s), queries + 2)
        << "watch sent no query after the round its devices answered in";

    // alpha renamed, beta gone.
    sim->stop();
    // startDevsim below runs before emplace would destroy an old value, so this reset removes the
    // old simulator before the next one starts.
    sim.reset();
    sim.emplace(m_net->startDevsim({}, R"([{"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50",
                                           "name": "alpha-renamed"}])"));
    // The two events can come in either order and in different rounds, so the flags gather them
    // over the output so far. operator[] on a const JSON object needs the key to exist, so this
    // suits lines from --changes, which carry an event.
    const auto changedAndGone = [](const std::vector<nlohmann::json> &lines) {
        bool changed = false, gone = false;
        for (const auto &j : lines) {
            changed = changed || (j["event"] == "changed" && j["name"] == "alpha-renamed");
            gone = gone || (j["event"] == "gone" && j["mac"] == "00:80:a3:00:00:02");
        }
        return changed && gone;
    };
    EXPECT_TRUE(waitForLines(changes, changedAndGone)) << changes.stdoutText();

    kill(plain.pid(), SIGINT);
    kill(changes.pid(), SIGINT);
    // wait gives an empty optional on a timeout, which is not equal to 0, so a watch that goes on
    // running fails here as well.
    ASSERT_EQ(plain.wait(5s), 0) << plain.stderrText();
    ASSERT_EQ(changes.wait(5s), 0) << changes.stderrText();
    // Without --changes each device shows once, however often it answered or changed.
    const auto lines = jsonLines(plain.stdoutText());
    ASSERT_EQ(lines.size(), 2u) << plain.stdoutText();
    for (const auto &j : lines) {
        EXPECT_FALSE(j.contains("event")) << j;
    }
}

// A device that answers 1.5 s late, watched with rounds of 400 ms: each reply arrives rounds
// after its query, on the search's sockets that stay open, and the device is shown (and, with
// --changes, not reported gone while it keeps answering).
TEST_F(DdtoolLab, WatchSeesADeviceThatAnswersLaterThanARound) {
    lab::Devsim sim = m_net->startDevsim({}, R"([
      {"mac": "00:80:a3:00:00:01", "name": "prompt"},
      {"mac": "00:80:a3:00:00:05", "name": "Shipping scale", "delayMs": 1500}])");
    const auto r =
        ddtool({"--json", "watch", "--every", "400", "--for", "4000", "--changes"}, 15000ms);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool late = false;
    for (const auto &j : jsonLines(r.out)) {
        if (j["mac"] == "00:80:a3:00:00:05") {
            EXPECT_EQ(j["event"], "new") << j;
            late = true;
        }
        EXPECT_NE(j["event"], "gone") << j;
    }
    EXPECT_TRUE(late) << r.out << r.err;
    // One query per round, all from the one socket of the search.
    std::set<int> ports;
    std::size_t queries = 0;
    for (const std::string &line : sim.logLines()) {
        const auto j = nlohmann::json::parse(line);
        if (j.value("type", 0) == 1) {
            ++queries;
            ports.insert(j.value("fromPort", 0));
        }
    }
    EXPECT_GE(queries, 8u);
    EXPECT_LE(queries, 11u);
    EXPECT_EQ(ports.size(), 1u);
}

// Ctrl-C during a discover prints what was found so far, then exit 130.
// The --json paragraph of the man page (its source), with roff's escapes of a dash, a quote
// and the no-hyphenation mark undone.
std::string manPageJsonParagraph() {
    std::ifstream in(DDTOOL_MAN_SOURCE);
    std::string page((std::istreambuf_iterator<char>(in)), {});
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(dq", "\""}, {"\\%", ""}}) {
        for (std::size_t at; (at = page.find(from)) != std::string::npos;) {
            page.replace(at, from.size(), to);
        }
    }
    const std::size_t start = page.find(".B --json\nPrints JSON");
    const std::size_t end = page.find("\n.BI --signature", start);
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : page.substr(start, end - start);
}

bool namesWord(const std::string &text, const std::string &word) {
    const auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t after = at + word.size();
        if ((at == 0 || !isName(text[at - 1])) && (after == text.size() || !isName(text[after]))) {
            return true;
        }
    }
    return false;
}

// The man page says what --json prints: every field of every JSON form the program prints is
// named in its --json paragraph (discover's object and its records, watch's lines with their
// event, query's record, values' object, a command's result), and doctor, which it says has
// no JSON form, prints none.
TEST_F(DdtoolLab, ManPageNamesEveryFieldOfEveryJsonForm) {
    const std::string paragraph = manPageJsonParagraph();
    ASSERT_FALSE(paragraph.empty()) << DDTOOL_MAN_SOURCE;
    const auto expectNamed = [&](const nlohmann::json &j, const std::string &form) {
        ASSERT_TRUE(j.is_object()) << form << ": " << j.dump();
        for (auto it = j.begin(); it != j.end(); ++it) {
            EXPECT_TRUE(namesWord(paragraph, it.key()))
                << form << " prints \"" << it.key() << "\"; the page does not name it";
        }
    };

    // No device answers: discover still prints its object, and the page shows that one.
    const auto none = ddtool({"--json", "discover", "--quiet", "200", "--max", "1000"});
    EXPECT_EQ(none.exitCode, 3) << none.err;
    const auto empty = nlohmann::json::parse(none.out, nullptr, false);
    EXPECT_EQ(empty, nlohmann::json({{"count", 0}, {"devices", nlohmann::json::array()}}))
        << none.out;
    const std::size_t shown = paragraph.find("{\"count\"");
    ASSERT_NE(shown, std::string::npos) << paragraph;
    EXPECT_EQ(nlohmann::json::parse(paragraph.substr(shown, paragraph.find('}', shown) + 1 - shown),
                                    nullptr, false),
              empty)
        << "the page shows another object for no device";

    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto discover = ddtool({"--json", "discover", "--quiet", "300", "--max", "5000"});
    ASSERT_EQ(discover.exitCode, 0) << discover.err;
    const auto found = nlohmann::json::parse(discover.out, nullptr, false);
    expectNamed(found, "discover");
    ASSERT_FALSE(found.value("devices", nlohmann::json::array()).empty()) << discover.out;
    expectNamed(found["devices"][0], "a record of discover");

    const auto query = ddtool({"--json", "query", kAlpha});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    expectNamed(nlohmann::json::parse(query.out, nullptr, false), "query");

    const auto watch = ddtool({"--json", "watch", "--changes", "--every", "300", "--for", "800"});
    ASSERT_EQ(watch.exitCode, 0) << watch.err;
    const auto lines = jsonLines(watch.out);
    ASSERT_FALSE(lines.empty()) << watch.out;
    for (const auto &line : lines) {
        EXPECT_TRUE(line.contains("event")) << line.dump();
        expectNamed(line, "watch --changes");
    }

    const auto values = ddtool({"--json", "values", kAlpha});
    ASSERT_EQ(values.exitCode, 0) << values.err;
    expectNamed(nlohmann::json::parse(values.out, nullptr, false), "values");

    const auto reboot = ddtool({"--json", "reboot", kAlpha});
    ASSERT_EQ(reboot.exitCode, 0) << reboot.err;
    expectNamed(nlohmann::json::parse(reboot.out, nullptr, false), "reboot");

    const auto doctor = ddtool({"--json", "doctor"});
    EXPECT_EQ(doctor.exitCode, 0) << doctor.err;
    EXPECT_TRUE(nlohmann::json::parse(doctor.out, nullptr, false).is_discarded()) << doctor.out;
    EXPECT_NE(paragraph.find("doctor\nText only; it has no JSON form."), std::string::npos)
        << paragraph;
}

// Ctrl-C during a discover prints what was found so far, then exit 130.
TEST_F(DdtoolLab, DiscoverPrintsTheDevicesSoFarOnCtrlC) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    // With both limits at 60 s the search cannot end by itself before the signal is sent.
    lab::Process p = m_net->spawn(m_net->client(),
                                  {DDTOOL_PATH, "discover", "--quiet", "60000", "--max", "60000"});
    ASSERT_EQ(sim.waitForRequests(1, 1, 5s), 1u);
    std::this_thread::sleep_for(500ms);  // the replies arrive
    EXPECT_FALSE(p.wait(0ms)) << "discover ended before Ctrl-C";
    kill(p.pid(), SIGINT);
    const auto status = p.wait(5s);
    ASSERT_TRUE(status) << "discover did not end on SIGINT";
    // 130 is 128 plus SIGINT's number 2, the shell's convention. The watch tests expect 0 after
    // the same signal.
    EXPECT_EQ(*status, 130) << p.stderrText();
    EXPECT_EQ(p.stdoutText().rfind("MAC ADDRESS", 0), 0u) << p.stdoutText();
    EXPECT_NE(p.stdoutText().find("alpha"), std::string::npos) << p.stdoutText();
    EXPECT_NE(p.stdoutText().find("beta"), std::string::npos) << p.stdoutText();
    EXPECT_NE(p.stderrText().find("interrupted; 2 devices found so far"), std::string::npos)
        << p.stderrText();
}

// A namespace with only its loopback: discover says so at once instead of waiting for --max.
TEST(DdtoolBareLab, DiscoverWithoutAnInterfaceSaysSoAtOnce) {
    LAB_SKIP_UNLESS_AVAILABLE();
    lab::Lab bare;
    lab::Namespace &ns = bare.addNamespace("client");
    const auto start = std::chrono::steady_clock::now();
    const auto r = bare.run(ns, {DDTOOL_PATH, "discover"}, 20s);
    // Catches a search that waits for replies although it has nothing to send from; the run's own
    // limit of 20 s would let such a wait pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("no network interface with an IPv4 address is up"), std::string::npos)
        << r.err;
    const auto doctor = bare.run(ns, {DDTOOL_PATH, "doctor"}, 20s);
    // doctor reports the same state as a finding and still exits with 0, unlike discover.
    EXPECT_EQ(doctor.exitCode, 0);
    EXPECT_NE(doctor.out.find("lo  127.0.0.1/8  skipped: loopback"), std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("a search has nothing to send from"), std::string::npos)
        << doctor.out;
}

}  // namespace
