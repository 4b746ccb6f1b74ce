// An owned file descriptor that closes itself: a file with close(), a socket registered for
// notices with pui::socketClose() (which also ends its registration).
#pragma once

#include <unistd.h>

#include <utility>

#include "pui/socket_notices.h"

namespace netprep {

template <int (*Close)(int)>
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            Close(m_fd);
        }
        m_fd = fd;
    }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

inline int closeFileFd(int fd) {
    return ::close(fd);
}
inline int closeSocketFd(int fd) {
    return pui::socketClose(fd);
}

using FileFd = UniqueFd<closeFileFd>;
using SocketFd = UniqueFd<closeSocketFd>;

}  // namespace netprep
