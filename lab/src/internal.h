// Helpers shared by the lab's source files (not part of the lab's interface).
#pragma once

#include <string>

namespace lab::detail {

// The path of an installed program (ip, nft) in the usual system folders; empty when missing.
std::string findTool(const std::string &name);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);

// A wait status as an exit code: the code, 128 + signal number, or -1.
int decodeStatus(int status);

}  // namespace lab::detail
