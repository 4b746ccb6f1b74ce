// Command lines become argument vectors; nothing goes through a shell.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "pui/process.h"
#include "pui/testing.h"

namespace {

using Args = std::vector<std::string>;

// Checks how a command line becomes an argument vector and how such a vector is started as a
// program. The first test runs the splitter over a table of quoting cases; the others call
// runProgram, once with a real child process and once with a hook that records what it was given.
// The installed runner outlives a single call, so both tests keep the previous one and put it back
// at the end.
TEST(SplitCommandLine, FollowsTheQuotingRulesOfTheCommandLinesItReads) {
    struct Case {
        const char *line;
        Args args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"browser", {"browser"}},
        {"  browser   -new  ", {"browser", "-new"}},
        {R"("C:\Program Files\Web\browser.exe" -nohome)",
         {R"(C:\Program Files\Web\browser.exe)", "-nohome"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a""b")", {R"(a"b)"}},
        {R"("unterminated arg)", {"unterminated arg"}},
        {"x; rm -rf ~ $(id) `id` | cat", {"x;", "rm", "-rf", "~", "$(id)", "`id`", "|", "cat"}},
    };
    // In a\\"b c" the two backslashes before the quote give one, and the quote then opens a
    // section that keeps its space.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(pui::splitCommandLine(c.line), c.args);
    }
}

TEST(RunProgram, StartsTheProgramWithItsArgumentsVerbatim) {
    QTemporaryDir dir;
    // One argument with shell syntax in it: a shell would run `touch` twice or expand $HOME.
    const std::string name = dir.path().toStdString() + "/a b;$HOME`id`";
    // An empty runner means a real process is started.
    auto previous = pui::setProgramRunner({});
    EXPECT_TRUE(pui::runProgram({"touch", name}));
    // The child may still be running when runProgram returns, so the file is waited for.
    EXPECT_TRUE(pui::testing::waitFor([&] { return QFile::exists(QString::fromStdString(name)); }));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(pui::runProgram({}));
    EXPECT_FALSE(pui::runProgram({"/nonexistent/program"}));
    pui::setProgramRunner(previous);
}

TEST(RunProgram, TheHookSeesTheArgumentVector) {
    Args seen;
    auto previous = pui::setProgramRunner([&](const Args &argv) {
        seen = argv;
        return true;
    });
    EXPECT_TRUE(pui::runProgram({"browser", "http://10.0.0.1/?a=1&b=2"}));
    EXPECT_EQ(seen, (Args{"browser", "http://10.0.0.1/?a=1&b=2"}));
    pui::setProgramRunner(previous);
}

}  // namespace
