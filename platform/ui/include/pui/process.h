// Starting programs from command lines without a shell.
//
// Command lines that come from outside (a registry value, a URL) are never handed to a shell:
// they are split into an argument vector here and started directly, so quotes, semicolons,
// `$(...)` or backticks in them are plain characters of an argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pui {

// Splits a command line the way the programs it was written for expect: arguments are
// separated by blanks or tabs; double quotes group (and are removed); 2n backslashes before a
// quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Starts argv[0] with the other arguments, detached, looked up on PATH; false when argv is
// empty or the program cannot be started. Never waits for it.
bool runProgram(const std::vector<std::string> &argv);

// Test hook: replaces program start-up (tests run nothing). Returns the previous hook; an
// empty function restores the real start-up.
using ProgramRunner = std::function<bool(const std::vector<std::string> &)>;
ProgramRunner setProgramRunner(ProgramRunner runner);

}  // namespace pui
