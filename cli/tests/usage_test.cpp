// The usage errors of the command-line programs, from the command line as typed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/cli/usage.h"

namespace {

constexpr std::string_view kCommands[] = {"discover", "query", "set-dhcp"};
constexpr std::string_view kWithValue[] = {"--signature", "--password-file"};

std::string said(std::vector<const char *> args, std::string_view parserMessage) {
    args.insert(args.begin(), "tool");
    std::ostringstream err;
    corvane::cli::writeUsageError(err, "tool", kCommands, parserMessage,
                                  static_cast<int>(args.size()), args.data(), kWithValue);
    return err.str();
}

TEST(CliUsage, TheFirstWordSkipsOptionsAndTheirValues) {
    const struct {
        std::vector<const char *> args;
        const char *word;
    } cases[] = {
        {{"--json", "query", "00:80:a3:00:00:01"}, "query"},
        {{"--signature", "ABCD", "discover"}, "discover"},
        {{"--password-file", "pw", "--json"}, ""},
        {{"--", "-odd"}, "-odd"},
        {{"--"}, ""},
        {{}, ""},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = c.args;
        argv.insert(argv.begin(), "tool");
        EXPECT_EQ(corvane::cli::firstWord(static_cast<int>(argv.size()), argv.data(), kWithValue),
                  c.word);
    }
}

TEST(CliUsage, ErrorsNameTheCommandsAndTheHelp) {
    EXPECT_EQ(said({"bogus", "--json"}, "The following argument was not expected: bogus"),
              "tool: unknown command 'bogus'; the commands are discover, query, set-dhcp\n"
              "Run 'tool --help' for more.\n");
    EXPECT_EQ(said({}, "A subcommand is required"),
              "tool: a command is needed: discover, query, set-dhcp\n"
              "Run 'tool --help' for more.\n");
    EXPECT_EQ(said({"query"}, "MAC is required"),
              "tool: MAC is required\n"
              "Run 'tool --help' or 'tool query --help' for more.\n");
    EXPECT_EQ(said({"--bad\x1b[2J"}, "The following argument was not expected: --bad\x1b[2J"),
              "tool: The following argument was not expected: --bad?[2J\n"
              "Run 'tool --help' for more.\n");
    EXPECT_EQ(said({"bo\x1bgus"}, "x"),
              "tool: unknown command 'bo?gus'; the commands are discover, query, set-dhcp\n"
              "Run 'tool --help' for more.\n");
}

}  // namespace
