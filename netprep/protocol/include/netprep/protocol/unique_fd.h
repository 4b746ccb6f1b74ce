// An owned file descriptor that closes itself: a file with close(), a socket registered for
// notices with pui::socketClose() (which also ends its registration).
#pragma once

#include "corvane/common/unique_fd.h"
#include "pui/socket_notices.h"

namespace netprep {

inline int closeSocketFd(int fd) {
    return pui::socketClose(fd);
}

using FileFd = corvane::UniqueFd;
using SocketFd = corvane::BasicUniqueFd<closeSocketFd>;

}  // namespace netprep
