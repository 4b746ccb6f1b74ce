// netprep-cli's help and usage errors, from the program itself. Every case fails while the
// command line is read, before any socket is opened: nothing is sent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs the built program through the shell and checks its exit status and what it prints. run()
// collects both output streams into one string, and the tests search that string for fragments, so
// the surrounding wording may change freely.
struct CliRun {
    // Stays -1 when the pipe cannot be opened, and is set to -1 when the shell dies from a signal.
    // An exit status lies between 0 and 255, so -1 never passes for one.
    int exit = -1;
    std::string output;  // stdout and stderr
};

CliRun run(const std::string &args) {
    CliRun r;
    // The arguments go in unquoted and the shell splits them at spaces. popen captures stdout
    // only, hence the redirection for the error messages.
    const std::string command = std::string(NETPREP_CLI_PATH) + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    std::array<char, 4096> buf{};
    // Reads to end of file before pclose; otherwise a program with more output than the pipe holds
    // could be cut off while writing.
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) {
        r.output.append(buf.data(), n);
    }
    const int status = pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(NetprepCliUsage, HelpShowsDefaultsAndExitCodes) {
    const CliRun top = run("--help");
    EXPECT_EQ(top.exit, 0);
    EXPECT_NE(top.output.find("Exit codes: 0 the operation finished"), std::string::npos)
        << top.output;
    const CliRun store = run("store --help");
    EXPECT_EQ(store.exit, 0);
    for (const char *shown : {"default 255.255.0.0", "default: none, 0.0.0.0",
                              "Exit codes: 0 finished, 1 failed, 2 bad usage, 3 --timeout"}) {
        EXPECT_NE(store.output.find(shown), std::string::npos) << shown << "\n" << store.output;
    }
}

TEST(NetprepCliUsage, ErrorsInTheProgramsWords) {
    const struct {
        const char *args;
        const char *says;
    } cases[] = {
        {"", "netprep-cli: a command is needed: store, change, erase, firmware, reboot"},
        {"bogus --mac 02:5C:3A:00:00:01", "netprep-cli: unknown command 'bogus'"},
        {"store --ip 10.0.0.9", "netprep-cli: --mac is required"},
        {"store --mac 02:5C:3A:00:00:01 --ip 10.0.0.9 --timeout 0",
         "netprep-cli: --timeout: takes a number of seconds above 0 and at most 604800 (7 days), "
         "not '0'"},
        {"store --mac 02:5C:3A:00:00:01 --ip 10.0.0.9 --timeout soon", "not 'soon'"},
    };
    for (const auto &c : cases) {
        const CliRun r = run(c.args);
        // 2 is the status that the help text checked above gives for bad usage.
        EXPECT_EQ(r.exit, 2) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
        EXPECT_EQ(r.output.find("CliRun with --help"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("179769313486231570"), std::string::npos) << r.output;
    }
}

}  // namespace
