#include "corvane/common/plan_text.h"

#include <algorithm>
#include <cctype>

namespace corvane {

std::string printable(std::string s) {
    for (char &c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return s;
}

std::string trimmed(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::optional<std::vector<std::string>> csvFields(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            if (!closed) {
                return std::nullopt;
            }
            while (i < line.size() && line[i] != ',') {
                if (!std::isspace(static_cast<unsigned char>(line[i]))) {
                    return std::nullopt;
                }
                ++i;
            }
        } else {
            const std::size_t comma = line.find(',', i);
            field =
                trimmed(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
            i = comma == std::string::npos ? line.size() : comma;
        }
        fields.push_back(field);
        if (i >= line.size()) {
            return fields;
        }
        ++i;
    }
}

std::vector<int> jsonElementLines(const std::string &text) {
    std::vector<int> lines;
    int line = 1, depth = 0;
    bool inString = false, escaped = false, expectElement = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            if (expectElement) {
                lines.push_back(line);
                expectElement = false;
            }
        } else {
            if (expectElement && !std::isspace(static_cast<unsigned char>(c)) && c != ']') {
                lines.push_back(line);
                expectElement = false;
            }
            if (c == '[' || c == '{') {
                ++depth;
                if (depth == 1 && c == '[') {
                    expectElement = true;
                }
            } else if (c == ']' || c == '}') {
                --depth;
            } else if (c == ',' && depth == 1) {
                expectElement = true;
            }
        }
        if (c == '\n') {
            ++line;
        }
    }
    return lines;
}

}  // namespace corvane
