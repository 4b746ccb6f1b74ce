// devscout's command line: the program has no options of its own. --help/-h and --version are
// answered before anything else starts; Qt's own options (-platform, -style, ...) are Qt's to
// take, and whatever is left after Qt took them is an error.
#pragma once

#include <string>
#include <vector>

namespace devscout {

enum class EarlyRequest { None, Help, Version };

// Looks for --help, -h or --version among the arguments (argv[0] excluded), stepping over the
// value of each Qt option that takes one, so that "-qwindowtitle --help" stays Qt's.
EarlyRequest earlyRequest(const std::vector<std::string> &args);

// The text --help prints (ends with a newline). helpPage: where the help page is (may be
// empty).
std::string usageText(const std::string &helpPage);
// The two lines for an argument Qt did not take (ends with a newline).
std::string unknownArgumentText(const std::string &argument);

}  // namespace devscout
