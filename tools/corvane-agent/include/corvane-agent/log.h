// corvane-agent's log: one line on stderr, "corvane-agent: ..." (journald takes it from there).
#pragma once

#include <cstdio>
#include <string>

namespace agent {

inline void say(const std::string &line) {
    // One write per line, so lines of the HTTP threads and the round loop never interleave.
    const std::string text = "corvane-agent: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace agent
