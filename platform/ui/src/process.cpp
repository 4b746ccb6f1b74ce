/*
 * Splits a command line into arguments by the Windows quoting rules, and starts a program from
 * such a list without waiting for it to finish. A runner held in a function-local static, empty
 * until setProgramRunner() fills it, takes the place of the real start.
 */
#include "pui/process.h"

#include <QProcess>
#include <QStringList>

namespace pui {
namespace {

ProgramRunner &runnerHook() {
    static ProgramRunner hook;
    return hook;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        // An argument begins at any non-blank character, so a bare "" still yields an empty
        // argument; an unclosed quote runs to the end of the line.
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote: three and a quote give one
                // backslash and a literal quote, while two and a quote give one backslash and
                // leave the quote for the next pass to toggle quoting.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: a literal quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool runProgram(const std::vector<std::string> &argv) {
    if (argv.empty() || argv.front().empty()) {
        return false;
    }
    if (runnerHook()) {
        return runnerHook()(argv);
    }
    QStringList arguments;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        arguments << QString::fromStdString(argv[i]);
    }
    return QProcess::startDetached(QString::fromStdString(argv.front()), arguments);
}

ProgramRunner setProgramRunner(ProgramRunner runner) {
    ProgramRunner previous = std::move(runnerHook());
    runnerHook() = std::move(runner);
    return previous;
}

}  // namespace pui
