// The command line's early requests and the help page's places, without a program run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "devscout/ui/command_line.h"
#include "devscout/ui/help_page.h"

namespace devscout {
namespace {

// Checks which argument lists count as a request for help or the version, what the usage and error
// texts contain, and in which order the places of the help page are tried. The first two tests
// only compare returned values. The third builds a small bin and share tree in a temporary
// directory and adds pages one at a time, so each expectation rests on the files left by the steps
// before it.
TEST(DevscoutCommandLine, EarlyRequestsStepOverTheValuesOfQtOptions) {
    struct Case {
        std::vector<std::string> args;
        EarlyRequest expected;
    };
    // In "-platform offscreen --version", offscreen is stepped over as a value and --version is
    // found. "-style=fusion" carries its value itself, so the argument after it counts, whereas in
    // "-style -h" the -h is the value. The last rows show that near matches such as -help and
    // --help=x are no request.
    const Case cases[] = {
        {{}, EarlyRequest::None},
        {{"--help"}, EarlyRequest::Help},
        {{"-h"}, EarlyRequest::Help},
        {{"--version"}, EarlyRequest::Version},
        {{"-platform", "offscreen", "--version"}, EarlyRequest::Version},
        {{"--platform", "offscreen", "-h"}, EarlyRequest::Help},
        {{"-style=fusion", "--help"}, EarlyRequest::Help},
        // The value of a Qt option is never ours, whatever it looks like.
        {{"-qwindowtitle", "--help"}, EarlyRequest::None},
        {{"-style", "-h"}, EarlyRequest::None},
        {{"--bogus"}, EarlyRequest::None},
        {{"-help"}, EarlyRequest::None},
        {{"--help=x"}, EarlyRequest::None},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(earlyRequest(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(DevscoutCommandLine, UsageAndErrorTexts) {
    const std::string usage = usageText("/usr/share/devscout/devscout.html");
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(usage.rfind("Usage: devscout", 0), 0u);
    EXPECT_NE(usage.find("ddtool"), std::string::npos);
    EXPECT_NE(usage.find("Help page: /usr/share/devscout/devscout.html\n"), std::string::npos);
    EXPECT_NE(usageText("").find("Help page: not found"), std::string::npos);
    EXPECT_EQ(unknownArgumentText("--x"),
              "devscout: unknown option '--x' (devscout has no options of its own)\n"
              "Try 'devscout --help' for more information.\n");
    EXPECT_EQ(unknownArgumentText("x").rfind("devscout: unexpected argument 'x'", 0), 0u);
}

TEST(DevscoutHelpPage, BesideTheProgramThenUnderItsPrefixThenTheDataDirectory) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("share/devscout")));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    // True only if the file opened and bytes were written. The file is closed when f goes out of
    // scope, so the page is complete before the next lookup.
    auto touch = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("<html></html>") > 0;
    };
    const QString installed = installedHelpPagePath();
    // The machine running the test may have devscout installed, and then the lookup rightly finds
    // that page even with the temporary tree still empty.
    const QString fallback = QFile::exists(installed) ? installed : QString();
    EXPECT_EQ(helpPagePath(bin), fallback);
    const QString underPrefix = dir.filePath(QStringLiteral("share/devscout/devscout.html"));
    ASSERT_TRUE(touch(underPrefix));
    EXPECT_EQ(helpPagePath(bin), underPrefix);
    const QString beside = dir.filePath(QStringLiteral("bin/devscout.html"));
    ASSERT_TRUE(touch(beside));
    EXPECT_EQ(helpPagePath(bin), beside);
    // A directory of that name is no page.
    QFile::remove(beside);
    ASSERT_TRUE(dir.mkpath(QStringLiteral("bin/devscout.html")));
    EXPECT_EQ(helpPagePath(bin), underPrefix);

    const QUrl url = helpUrl(QStringLiteral("/usr/share/devscout/devscout.html"),
                             QString::fromLatin1(kHelpFirewallSection));
    EXPECT_EQ(url.toString(), QStringLiteral("file:///usr/share/devscout/devscout.html#firewall"));
    EXPECT_TRUE(installed.endsWith(QStringLiteral("/share/devscout/devscout.html")));
}

}  // namespace
}  // namespace devscout
