// The owner of one file descriptor: closed with Close when the owner goes, on every way out of
// a scope. UniqueFd closes with close(); a descriptor that needs another close (a socket
// registered for notices) names its own.
#pragma once

#include <unistd.h>

#include <utility>

namespace corvane {

template <int (*Close)(int)>
class BasicUniqueFd {
public:
    BasicUniqueFd() = default;
    explicit BasicUniqueFd(int fd) : m_fd(fd) {}
    BasicUniqueFd(BasicUniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    BasicUniqueFd &operator=(BasicUniqueFd &&other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    BasicUniqueFd(const BasicUniqueFd &) = delete;
    BasicUniqueFd &operator=(const BasicUniqueFd &) = delete;
    ~BasicUniqueFd() { reset(); }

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

inline int closeFd(int fd) {
    return ::close(fd);
}

using UniqueFd = BasicUniqueFd<closeFd>;

}  // namespace corvane
