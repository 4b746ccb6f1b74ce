#include "corvane/cli/usage.h"

#include <algorithm>

namespace corvane::cli {
namespace {

// A word of the command line on the terminal: control characters as '?', so that a stray
// escape sequence in an argument is shown, not run.
std::string shown(std::string_view text) {
    std::string s(text);
    for (char &c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return s;
}

std::string listed(std::span<const std::string_view> commands) {
    std::string list;
    for (const std::string_view c : commands) {
        list += (list.empty() ? "" : ", ") + std::string(c);
    }
    return list;
}

}  // namespace

std::string firstWord(int argc, const char *const *argv,
                      std::span<const std::string_view> optionsWithValue) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view t = argv[i];
        if (t == "--") {
            return i + 1 < argc ? argv[i + 1] : "";
        }
        if (t.starts_with("-")) {
            if (std::find(optionsWithValue.begin(), optionsWithValue.end(), t) !=
                optionsWithValue.end()) {
                ++i;  // its value
            }
            continue;
        }
        return std::string(t);
    }
    return {};
}

void writeUsageError(std::ostream &err, std::string_view program,
                     std::span<const std::string_view> commands, std::string_view parserMessage,
                     int argc, const char *const *argv,
                     std::span<const std::string_view> optionsWithValue) {
    const std::string word = firstWord(argc, argv, optionsWithValue);
    const bool known = std::find(commands.begin(), commands.end(), word) != commands.end();
    const std::string name(program);
    if (!word.empty() && !known) {
        err << name << ": unknown command '" << shown(word) << "'; the commands are "
            << listed(commands) << "\n";
    } else if (word.empty() && parserMessage.find("subcommand is required") != std::string::npos) {
        err << name << ": a command is needed: " << listed(commands) << "\n";
    } else {
        err << name << ": " << shown(parserMessage) << "\n";
    }
    err << "Run '" << name << " --help'" << (known ? " or '" + name + " " + word + " --help'" : "")
        << " for more.\n";
}

}  // namespace corvane::cli
