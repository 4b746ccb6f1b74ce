// The usage errors of the command-line programs (ddtool, netprep-cli), said one way: the
// parser's message in the program's words ("ddtool: ..."), the subcommand named when the first
// word is none of them, and where the help is.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cli {

// The first word of the command line that is neither an option nor the value of one of
// optionsWithValue (options that take the next word as their value); after "--" the next
// word. Empty when there is none.
std::string firstWord(int argc, const char *const *argv,
                      std::span<const std::string_view> optionsWithValue = {});

// What a command line that the parser refused with parserMessage gets on stderr:
//   "<program>: unknown command 'x'; the commands are a, b, c"   the first word is no command
//   "<program>: a command is needed: a, b, c"                     no word and no command given
//   "<program>: <parserMessage>"                                  otherwise
// then "Run '<program> --help' [or '<program> <command> --help'] for more.". Words and messages
// are written with control characters as '?'.
void writeUsageError(std::ostream &err, std::string_view program,
                     std::span<const std::string_view> commands, std::string_view parserMessage,
                     int argc, const char *const *argv,
                     std::span<const std::string_view> optionsWithValue = {});

}  // namespace corvane::cli
