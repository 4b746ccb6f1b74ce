// printf-style formatting of progress lines, so the lines keep the exact field widths of their
// formats ("%-2d", "%-60s", "%2.2x").
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace netprep {

[[gnu::format(printf, 1, 2)]] inline std::string Format(const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer
                                   ? static_cast<std::size_t>(n)
                                   : sizeof buffer - 1);
}

}  // namespace netprep
