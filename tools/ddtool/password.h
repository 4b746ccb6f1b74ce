// The device password of a command: the default device password, the first line of a file
// (or a pipe), typed at the terminal without echo, or empty on request.
#pragma once

#include <string>

namespace ddtool {

struct PasswordChoice {
    std::string file;
    bool ask = false;
    bool empty = false;  // --empty-password: the one way to send an empty password
};

// The password to send, at most 255 bytes and without a NUL; a UsageError (arguments.h) when
// the choice is refused.
std::string choosePassword(const PasswordChoice &choice);

}  // namespace ddtool
