// unitsim's guards: it refuses the machine's own namespace, and bad options stop it before it
// sends anything.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "lab/gtest.h"

namespace {

// Runs the command (no shell metacharacters in it) and returns its exit code and output.
std::pair<int, std::string> run(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 512> buf{};
    while (p != nullptr && std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    const int status = p != nullptr ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Unitsim, RefusesTheMachinesOwnNamespace) {
    // No options at all: even a broken check would stop at "nothing to do" without sending.
    const auto [code, out] = run(UNITSIM_PATH);
    EXPECT_EQ(2, code);
    EXPECT_NE(std::string::npos, out.find("refusing to run outside a named network namespace"))
        << out;
}

class UnitsimLab : public lab::LabTest {};

TEST_F(UnitsimLab, BadOptionsStopItBeforeItSends) {
    lab::Lab lab(lab::Topology::OneAddress);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--mac", "02:5C:3A:00:00"}, "--mac must be"},
        {{"--mac", "02:5C:3A:00:00:01", "--vendor", "abc"}, "--vendor"},
        {{"--reset-server", "--reset-reply", "001122334455667788"}, "--reset-reply"},
        {{"--foreign", "bogus", "--mac", "02:5C:3A:00:00:01"}, "--foreign"},
        {{}, "nothing to do"},
        {{"--tftp-from", "10.200.1.1"}, "--tftp-from needs --tftp-file"},
        {{"--tftp-from", "server", "--tftp-file", "fw.bin"}, "--tftp-from must be"},
        {{"--tftp-file", "fw.bin"}, "--tftp-from must be"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{UNITSIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = lab.run(lab.sim(), argv, std::chrono::seconds(10));
        EXPECT_EQ(2, r.exitCode) << c.message << ": " << r.out << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.message)) << r.out << r.err;
    }
}

// --tftp-from fetches at once from any TFTP server, here tftpd-hpa: the whole file with its
// digest checked, a wrong digest and a missing file as failures; the event carries the
// transfer's wall-clock start and end.
TEST_F(UnitsimLab, FetchesOverTftpWithoutBootp) {
    const std::string tftpd = "/usr/sbin/in.tftpd";
    if (access(tftpd.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs tftpd-hpa (apt-get install tftpd-hpa; its service may stay stopped)";
    }
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string dir = lab.directory() + "/srv";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    chmod(lab.directory().c_str(), 0755);
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "block " + std::to_string(i * 7919) + ";";
    ASSERT_NE(0u, content.size() % 512);  // it ends in a short block
    {
        FILE *f = std::fopen((dir + "/fw.bin").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        chmod((dir + "/fw.bin").c_str(), 0644);
    }
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(content.data()), content.size(), md);
    std::string digest;
    for (unsigned char b : md) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        digest += two;
    }
    // tftpd-hpa drops to this user; as root of a user namespace only root is mapped.
    auto server =
        lab.spawn(lab.client(), {tftpd, "--foreground", "--listen", "--address", "10.200.1.1:69",
                                 "--user", lab::machineRoot() ? "tftp" : "root", "--secure", dir});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(server.wait(std::chrono::milliseconds(0))) << server.stderrText();

    const struct {
        const char *file;
        std::string sha;
        int exitCode;
        bool complete;
        bool digestOk;
    } cases[] = {
        {"fw.bin", digest, 0, true, true},
        {"fw.bin", std::string(64, '0'), 1, true, false},
        {"missing.bin", {}, 1, false, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{UNITSIM_PATH, "--tftp-from", "10.200.1.1", "--tftp-file",
                                      c.file};
        if (!c.sha.empty()) {
            argv.insert(argv.end(), {"--expect-sha256", c.sha});
        }
        const auto before = std::chrono::system_clock::now();
        const auto r = lab.run(lab.sim(), argv, std::chrono::seconds(30));
        const auto after = std::chrono::system_clock::now();
        EXPECT_EQ(c.exitCode, r.exitCode) << c.file << ": " << r.out << r.err;
        const auto line = r.out.substr(0, r.out.find('\n'));
        const auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_EQ("firmware", j.value("event", "")) << line;
        EXPECT_EQ(c.complete, j.value("complete", !c.complete)) << line;
        EXPECT_EQ(c.digestOk, j.value("digestOk", !c.digestOk)) << line;
        if (c.complete) {
            EXPECT_EQ(content.size(), j.value("bytes", 0u)) << line;
            EXPECT_EQ(digest, j.value("sha256", "")) << line;
        } else {
            EXPECT_NE(std::string::npos, j.value("error", "").find("error 1 from the server"))
                << line;
        }
        const auto us = [](std::chrono::system_clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch())
                .count();
        };
        const long long start = j.value("startUs", 0LL), end = j.value("endUs", 0LL);
        EXPECT_LE(us(before), start) << line;
        EXPECT_LE(start, end) << line;
        EXPECT_LE(end, us(after)) << line;
    }
    server.stop();
}

// labrun hosts unitsim as it hosts devsim: a store through netprep-cli in labrun's lab is
// answered by the unit, and a unit that ended is started again while the program runs.
TEST_F(UnitsimLab, LabrunHostsTheUnit) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string mac = "02:5C:3A:00:00:01";
#ifdef NETPREP_CLI_PATH
    const auto store = lab.run(lab.client(),
                               {LABRUN_PATH, "--unitsim", "--mac " + mac + " --reset-server", "--",
                                NETPREP_CLI_PATH, "store", "--mac", mac, "--host-address",
                                "10.200.1.1", "--ip", "10.200.1.50", "--mask", "255.255.255.0"},
                               std::chrono::seconds(60));
    EXPECT_EQ(0, store.exitCode) << store.out << store.err;
    EXPECT_NE(std::string::npos, store.out.find("Finished!")) << store.out;
    EXPECT_NE(std::string::npos, store.out.find("\"result\":\"applied\"")) << store.out;
#endif

    // Each run of the unit ends after one request; over 3.5 s labrun starts it again.
    const auto again =
        lab.run(lab.client(),
                {LABRUN_PATH, "--unitsim", "--mac " + mac + " --requests 1 --for 500", "--",
                 "/bin/sleep", "3.5"},
                std::chrono::seconds(30));
    EXPECT_EQ(0, again.exitCode) << again.out << again.err;
    std::size_t runs = 0;
    for (std::size_t at = 0; (at = again.out.find("\"event\":\"done\"", at)) != std::string::npos;
         ++at) {
        ++runs;
    }
    EXPECT_GE(runs, 2u) << again.out;
    EXPECT_LE(runs, 5u) << again.out;  // at most one start a second
}

// labrun --units: the program's namespace holds the bridge with every unit on it, finds the units
// in LABRUN_UNITS_CSV, each unit runs unitsim with its own MAC and its {index} filled in, and a
// store for one unit's MAC is applied by that unit alone.
TEST_F(UnitsimLab, LabrunPutsEveryUnitOnOneBridge) {
    lab::Lab lab;
    lab::Namespace &outer = lab.addNamespace("outer");
    const auto listed = lab.run(
        outer,
        {LABRUN_PATH, "--units", "3", "--unitsim", "--requests 1{index} --interval-ms 10", "--",
         "/bin/sh", "-c", "cat \"$LABRUN_UNITS_CSV\"; ip -o -4 addr show dev br0; sleep 0.5"},
        std::chrono::seconds(30));
    EXPECT_EQ(0, listed.exitCode) << listed.out << listed.err;
    EXPECT_EQ(0u, listed.out.find("mac,ip\n"
                                  "02:5C:3A:00:01:00,10.200.1.100\n"
                                  "02:5C:3A:00:01:01,10.200.1.101\n"
                                  "02:5C:3A:00:01:02,10.200.1.102\n"))
        << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("inet 10.200.1.1/24")) << listed.out;
    for (const char *requests : {"\"requests\":10,", "\"requests\":11,", "\"requests\":12,"}) {
        EXPECT_NE(std::string::npos, listed.out.find(requests)) << requests << listed.out;
    }

#ifdef NETPREP_CLI_PATH
    const auto store = lab.run(
        outer,
        {LABRUN_PATH, "--units", "3", "--unitsim", "--reset-server --requests 4 --interval-ms 250",
         "--", NETPREP_CLI_PATH, "store", "--mac", "02:5C:3A:00:01:01", "--host-address",
         "10.200.1.1", "--ip", "10.200.1.50", "--mask", "255.255.255.0"},
        std::chrono::seconds(60));
    EXPECT_EQ(0, store.exitCode) << store.out << store.err;
    EXPECT_NE(std::string::npos, store.out.find("Finished!")) << store.out;
    std::size_t applied = 0;
    for (std::size_t at = 0;
         (at = store.out.find("\"result\":\"applied\"", at)) != std::string::npos; ++at) {
        ++applied;
    }
    EXPECT_EQ(1u, applied) << store.out;
#endif

    const struct {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--units", "2", "--topology", "two-links"}, "cannot be combined"},
        {{"--units", "2", "--devsim", "--count 1"}, "cannot be combined"},
        {{"--units", "2", "--unitsim", "--mac 02:00:00:00:00:01"}, "leave them out"},
        {{"--units", "2", "--unitsim", "-i eth0"}, "leave them out"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> argv{LABRUN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--", "/bin/true"});
        const auto r = lab.run(outer, argv, std::chrono::seconds(10));
        EXPECT_EQ(2, r.exitCode) << c.message << ": " << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

}  // namespace
