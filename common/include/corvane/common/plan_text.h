// The pieces of reading a plan of many rows that ddtool apply and netprep-cli serve share: CSV
// fields of one line, the line each element of a JSON list starts on (for messages that name a
// row by its line), and texts from the plan made safe to print.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Control characters as '?', so that a text from a plan (or a device) cannot send escape
// sequences to the terminal.
std::string printable(std::string s);

// Without leading and trailing white space.
std::string trimmed(std::string s);

// One CSV line: fields split at commas; a field in double quotes may hold commas and "" for a
// quote. Fields are trimmed unless quoted. nullopt for an unterminated quote or text after
// the closing quote.
std::optional<std::vector<std::string>> csvFields(const std::string &line);

// The line (from 1) on which each element of the top-level JSON array in text starts.
std::vector<int> jsonElementLines(const std::string &text);

}  // namespace corvane
