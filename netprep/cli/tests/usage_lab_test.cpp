// netprep-cli's usage errors as a user gets them: run as nobody (who lacks the capability for
// ports 67 and 69), and as nobody with a copy of the program that has the capability and so
// runs as a secure execution with a Qt plugin variable to clear. A usage error comes first and
// alone: none of the notices about privileges before it, and nothing sent. Everything runs in
// the lab's client namespace, whose outgoing IPv4 TCP and UDP packets a counter counts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;

const std::string kCli = NETPREP_CLI_PATH;
const std::string kMac = "02:5C:3A:00:00:01";

std::string tool(const char *name) {
    for (const char *dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

class NetprepCliUsageLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped())
            return;
        if (tool("setpriv").empty() || tool("nft").empty())
            GTEST_SKIP() << "needs setpriv (util-linux) and nft";
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        const std::string rules = m_lab->writeFile(
            "count.nft",
            "table inet usage {\n  chain out {\n    type filter hook output priority 0; policy "
            "accept;\n    meta nfproto ipv4 meta l4proto { tcp, udp } counter\n  }\n}\n");
        lab::runTool("ip", {"netns", "exec", m_lab->client().name(), tool("nft"), "-f", rules});
    }
    // IPv4 TCP and UDP packets the client namespace has sent.
    long sent() {
        const std::string listing =
            lab::runTool("ip", {"netns", "exec", m_lab->client().name(), tool("nft"), "list",
                                "table", "inet", "usage"});
        const std::size_t at = listing.find("counter packets ");
        return at == std::string::npos ? -1 : std::atol(listing.c_str() + at + 16);
    }
    // The program as nobody (env lets the case add variables), in the client namespace.
    lab::RunResult run(const std::string &program, const std::vector<std::string> &env,
                       const std::vector<std::string> &args) {
        std::vector<std::string> argv{
            tool("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--", tool("env")};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->run(m_lab->client(), argv, 15s);
    }

    std::unique_ptr<lab::Lab> m_lab;
};

struct UsageCase {
    std::vector<std::string> args;
    std::string first;  // the whole first line
    bool helpLine;      // followed by "Run 'netprep-cli --help'..." and nothing else
};

const std::vector<UsageCase> &usageCases() {
    static const std::vector<UsageCase> cases{
        {{},
         "netprep-cli: a command is needed: store, change, erase, firmware, reboot, serve",
         true},
        {{"bogus", "--mac", kMac},
         "netprep-cli: unknown command 'bogus'; the commands are store, change, erase, firmware, "
         "reboot, serve",
         true},
        {{"serve"}, "netprep-cli: --plan is required", true},
        {{"serve", "--plan", "/nonexistent/plan.csv"},
         "netprep-cli: cannot read the plan /nonexistent/plan.csv",
         false},
        {{"serve", "--plan", "/nonexistent/plan.csv", "--parallel", "0"},
         "netprep-cli: --parallel: Value 0 not in range 1 to 1024",
         true},
        {{"store", "--ip", "10.200.1.50"}, "netprep-cli: --mac is required", true},
        {{"store", "--mac", kMac}, "netprep-cli: --ip is required for store", false},
        {{"firmware", "--mac", kMac, "--ip", "10.200.1.50"},
         "netprep-cli: --file is required for firmware",
         false},
        {{"store", "--mac", kMac, "--ip", "10.200.1.50", "--host-address", "192.0.2.7"},
         "netprep-cli: --host-address 192.0.2.7 is not an address of this computer (it has: "
         "10.200.1.1)",
         false},
    };
    return cases;
}

void expectAlone(const lab::RunResult &r, const UsageCase &c) {
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const auto said = lines(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], c.first) << r.err;
    if (c.helpLine) {
        ASSERT_EQ(said.size(), 2u) << r.err;
        EXPECT_EQ(said[1].rfind("Run 'netprep-cli --help'", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(said.size(), 1u) << r.err;
    }
}

TEST_F(NetprepCliUsageLab, UsageErrorsComeAloneWithoutTheCapabilityNotice) {
    for (const UsageCase &c : usageCases()) {
        SCOPED_TRACE(c.first);
        const lab::RunResult r = run(kCli, {}, c.args);
        if (r.err.find("Permission denied") != std::string::npos && r.out.empty()) {
            GTEST_SKIP() << "the build folder is not readable by nobody: " << r.err;
        }
        expectAlone(r, c);
    }
    EXPECT_EQ(sent(), 0) << "a usage error sent something";

    // The control: an accepted command line, as the same user, gets the notice first; the
    // reset sends its connection attempt to the lab's unit address (nobody listens there).
    const lab::RunResult store =
        run(kCli, {}, {"store", "--mac", kMac, "--ip", "10.200.1.50", "--timeout", "1"});
    EXPECT_EQ(store.err.rfind("netprep-cli: Without root, serving BOOTP and TFTP", 0), 0u)
        << store.err;
    const lab::RunResult reboot =
        run(kCli, {}, {"reboot", "--mac", kMac, "--ip", "10.200.1.100", "--timeout", "5"});
    EXPECT_EQ(reboot.err.find("cap_net_bind_service"), std::string::npos) << reboot.err;
    EXPECT_GT(sent(), 0) << "the counter counts nothing";
}

// With the capability (a copy of the program given it, as the package does; one built with
// absolute run paths, which a secure execution follows), a Qt plugin variable is cleared and a
// notice says so: after the command line is accepted, never before a usage error.
TEST_F(NetprepCliUsageLab, UsageErrorsComeAloneWithTheCapability) {
    if (tool("setcap").empty())
        GTEST_SKIP() << "needs setcap (libcap2-bin)";
    char dirTemplate[] = "/tmp/netprep-cli-cap-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    chmod(dir.c_str(), 0755);
    const std::string copy = dir + "/netprep-cli";
    std::filesystem::copy_file(NETPREP_CLI_ABSOLUTE_RPATH, copy);
    const std::string setcap = tool("setcap");
    const lab::RunResult granted =
        m_lab->run(m_lab->client(), {setcap, "cap_net_bind_service=ep", copy});
    if (granted.exitCode != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "setcap failed (file system without capabilities?): " << granted.err;
    }
    const std::vector<std::string> env{"QT_PLUGIN_PATH=" + dir};
    for (const UsageCase &c : usageCases()) {
        SCOPED_TRACE(c.first);
        expectAlone(run(copy, env, c.args), c);
    }
    EXPECT_EQ(sent(), 0) << "a usage error sent something";
    // The control: an accepted command line gets the notice.
    const lab::RunResult reboot =
        run(copy, env, {"reboot", "--mac", kMac, "--ip", "10.200.1.100", "--timeout", "5"});
    EXPECT_EQ(reboot.err.rfind("netprep-cli: running with raised privileges", 0), 0u) << reboot.err;
    EXPECT_NE(reboot.err.find("are ignored: QT_PLUGIN_PATH"), std::string::npos) << reboot.err;
    std::filesystem::remove_all(dir);
}

}  // namespace
