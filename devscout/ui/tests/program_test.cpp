// The program as users start it: without a display it says so in one line, names ddtool, and
// ends with 1 before it opens anything (no window, no network traffic). Its command line
// (--help, --version, anything unknown) is answered before any window or search starts: those
// runs happen inside a lab namespace, as an unprivileged user, with devsim listening, so that a
// search started by mistake reaches nothing but devsim and shows in its log.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;

TEST(DevscoutProgram, WithoutDisplayPrintsOneLineNamingDdtoolAndExitsOne) {
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + DEVSCOUT_PROGRAM +
        " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("no graphical display"), std::string::npos) << output;
    EXPECT_NE(output.find("ddtool"), std::string::npos) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
}

class DevscoutCommandLineLab : public ::testing::Test {
protected:
    void SetUp() override {
        LAB_SKIP_UNLESS_AVAILABLE();
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "needs setpriv (util-linux) to run the program as user nobody";
        }
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_sim.emplace(m_lab->startDevsim({"--count", "1"}));
    }
    // The program in the lab's client namespace as nobody, on Qt's offscreen platform. setpriv
    // and env replace themselves by the program, so the lab's time limit ends the program itself.
    lab::RunResult run(const std::vector<std::string> &args,
                       std::chrono::milliseconds timeout = 10000ms,
                       const std::string &home = "/tmp") {
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=nobody",
                                      "--regid=nogroup",
                                      "--clear-groups",
                                      "--",
                                      "/usr/bin/env",
                                      "-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "HOME=" + home,
                                      "QT_QPA_PLATFORM=offscreen",
                                      DEVSCOUT_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->run(m_lab->client(), argv, timeout);
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_sim;
};

TEST_F(DevscoutCommandLineLab, HelpVersionAndUnknownArgumentsEndAtOnceWithoutASearch) {
    const std::string page =
        (std::filesystem::path(DEVSCOUT_PROGRAM).parent_path() / "devscout.html").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;  // each in stdout
        std::vector<std::string> err;  // each in stderr
    };
    const std::vector<std::string> usage{"Usage: devscout", "no options of its own", "ddtool",
                                         "--version", "Help page: " + page + "\n"};
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, {}},
        {{"-h"}, 0, usage, {}},
        // A Qt option with its value before --help: the value is Qt's, --help still ours.
        {{"-style", "Fusion", "--help"}, 0, usage, {}},
        {{"--version"}, 0, {std::string("devscout ") + DEVSCOUT_VERSION + "\n"}, {}},
        {{"--bogus"}, 2, {}, {"devscout: unknown option '--bogus'", "Try 'devscout --help'"}},
        {{"-x"}, 2, {}, {"devscout: unknown option '-x'"}},
        // Qt takes its own option and its value; what is left is refused.
        {{"-style", "Fusion", "stray"}, 2, {}, {"devscout: unexpected argument 'stray'"}},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args) {
            name += a + " ";
        }
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const lab::RunResult r = run(c.args);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.timedOut) << "still running: a window opened";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_LT(took, 5s);
        for (const std::string &s : c.out) {
            EXPECT_NE(r.out.find(s), std::string::npos) << "'" << s << "' not in:\n" << r.out;
        }
        for (const std::string &s : c.err) {
            EXPECT_NE(r.err.find(s), std::string::npos) << "'" << s << "' not in:\n" << r.err;
        }
        if (c.exitCode == 0) {
            EXPECT_TRUE(r.err.empty()) << r.err;
        } else {
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    EXPECT_EQ(m_sim->requestCount(), 0u) << "the program searched";

    // The control: a Qt option alone starts the window, which searches (devsim hears it) and
    // runs until the lab's time limit ends it.
    const lab::RunResult window = run({"-style", "Fusion"}, 3000ms);
    EXPECT_TRUE(window.timedOut) << window.exitCode << " " << window.err;
    EXPECT_GE(m_sim->requestCount(), 1u);
}

// A settings file of terabytes or gigabytes (sparse) where the hive belongs: the program says
// so in one line and runs as usual (its window searches; devsim hears it), it neither aborts
// nor stalls reading the file, and it leaves the file as it was.
TEST_F(DevscoutCommandLineLab, AHugeSettingsFileIsReportedAndLeftAlone) {
    for (const std::uintmax_t size : {std::uintmax_t{2} << 40, std::uintmax_t{3} << 30}) {
        SCOPED_TRACE(std::to_string(size >> 30) + " GiB");
        std::string home = "/tmp/devscout-hive-XXXXXX";
        ASSERT_NE(mkdtemp(home.data()), nullptr);
        const std::filesystem::path hive = std::filesystem::path(home) / ".config/corvane";
        std::filesystem::create_directories(hive);
        const std::filesystem::path file = hive / "registry.json";
        { std::ofstream(file) << "{}"; }
        std::filesystem::resize_file(file, size);
        // Readable by the user the program runs as (nobody).
        for (const auto &p :
             {std::filesystem::path(home), std::filesystem::path(home) / ".config", hive}) {
            std::filesystem::permissions(p, std::filesystem::perms(0755));
        }
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        const std::size_t before = m_sim->requestCount();

        const lab::RunResult r = run({}, 4000ms, home);
        EXPECT_TRUE(r.timedOut) << "ended with " << r.exitCode << ": " << r.err;
        EXPECT_GT(m_sim->requestCount(), before) << "no search: the window did not come up";
        std::size_t mentions = 0;
        for (std::size_t at = r.err.find(file.string()); at != std::string::npos;
             at = r.err.find(file.string(), at + 1)) {
            ++mentions;
        }
        EXPECT_EQ(mentions, 1u) << r.err;
        EXPECT_NE(r.err.find("is larger than 8 MiB; it is not read"), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::file_size(file), size);
        std::filesystem::remove_all(home);
    }
}

}  // namespace
