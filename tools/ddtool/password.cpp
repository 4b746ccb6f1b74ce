#include "password.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arguments.h"
#include "corvane/common/unique_fd.h"
#include "ddtool/text.h"

#ifndef CORVANE_DEFAULT_PASSWORD
#error "CORVANE_DEFAULT_PASSWORD comes from the build settings"
#endif

namespace ddtool {

using corvane::UniqueFd;
namespace {

constexpr std::size_t kMaxPassword = 255;

termios g_savedTerminal{};
int g_terminalFd = -1;  // borrowed from the prompt's owner while echo is off

void restoreTerminal(int sig) {
    if (g_terminalFd >= 0) {
        tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
        const char nl = '\n';
        (void)!write(g_terminalFd, &nl, 1);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Echo off on a terminal for as long as this lives; Ctrl-C and SIGTERM on the way turn it on
// again before the program ends.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) {
            return;  // not a terminal: nothing to turn off
        }
        g_savedTerminal = t;
        g_terminalFd = fd;
        signal(SIGINT, restoreTerminal);
        signal(SIGTERM, restoreTerminal);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &t);
    }
    ~EchoOff() {
        if (g_terminalFd >= 0) {
            tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
            g_terminalFd = -1;
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
        }
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
};

// Reads a password from the terminal without echo.
std::string promptPassword() {
    const UniqueFd tty(open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!tty.valid()) {
        throw UsageError{"no terminal to ask for the password; use --password-file FILE"};
    }
    std::string line;
    {
        const EchoOff echoOff(tty.get());
        // The prompt comes after echo is off, so nothing typed in answer to it is echoed.
        const char prompt[] = "Device password: ";
        (void)!write(tty.get(), prompt, sizeof prompt - 1);
        char c = 0;
        while (read(tty.get(), &c, 1) == 1 && c != '\n') {
            line += c;
        }
    }
    return firstLine(line);
}

// The first line of a password file. A directory, a device node other than a pipe or a
// terminal, an empty file or an empty first line is refused: an empty password goes out only
// with --empty-password. Pipes are read (--password-file <(pass show device)); the file is
// opened without blocking, and a FIFO that no program writes within a few seconds reads as
// empty instead of hanging.
constexpr int kFifoWriterWaitMs = 5000;

std::string readPasswordFile(const std::string &path) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        throw UsageError{"cannot read the password file " + path + ": " + std::strerror(errno)};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        throw UsageError{"the password file " + path +
                         (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file") +
                         "; give a file whose first line is the password"};
    }
    // A FIFO's writer may connect after we opened it (a program started beside ddtool): wait a
    // bounded time for its first bytes or its close, since a read with no writer yet would end
    // at once and take the FIFO for empty.
    if (S_ISFIFO(st.st_mode)) {
        pollfd p{fd.get(), POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, kFifoWriterWaitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            throw UsageError{"the password file " + path +
                             " is empty: nothing was written to it in " +
                             std::to_string(kFifoWriterWaitMs / 1000) +
                             " s; to send an empty password, use --empty-password"};
        }
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        (void)fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // The first line is at most 255 bytes (and its line end); more than that is refused below.
    std::string text;
    char buf[512];
    while (text.size() < 4096 && text.find('\n') == std::string::npos) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    const std::string password = firstLine(text);
    if (password.empty()) {
        throw UsageError{"the password file " + path +
                         (text.empty() ? " is empty" : " starts with an empty line") +
                         "; to send an empty password, use --empty-password"};
    }
    return password;
}

}  // namespace

std::string choosePassword(const PasswordChoice &choice) {
    std::string password = CORVANE_DEFAULT_PASSWORD;
    if ((!choice.file.empty()) + choice.ask + choice.empty > 1) {
        throw UsageError{"--password-file, --ask-password and --empty-password exclude each other"};
    }
    if (!choice.file.empty()) {
        password = readPasswordFile(choice.file);
    } else if (choice.ask) {
        password = promptPassword();
        if (password.empty()) {
            throw UsageError{"no password typed; to send an empty password, use --empty-password"};
        }
    } else if (choice.empty) {
        password.clear();
    }
    if (password.size() > kMaxPassword) {
        throw UsageError{"the password is longer than 255 bytes"};
    }
    if (password.find('\0') != std::string::npos) {
        throw UsageError{"the password contains a NUL byte"};
    }
    return password;
}

}  // namespace ddtool
