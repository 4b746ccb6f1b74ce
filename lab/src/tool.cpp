// Running the ip and nft programs, and the small helpers the lab's files share.
#include "lab/lab.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal.h"

extern char **environ;

namespace lab {
namespace detail {

std::string findTool(const std::string &name) {
    // The folders are tried in this order and the first executable match wins; PATH plays no part.
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // When the open failed nothing is copied, so a missing file and an empty one give the same
    // result.
    ss << in.rdbuf();
    return ss.str();
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace detail

namespace {

std::string joinArgs(const std::vector<std::string> &args) {
    std::string out;
    for (const auto &a : args) {
        if (!out.empty()) {
            out += ' ';
        }
        out += a;
    }
    return out;
}

}  // namespace

using detail::decodeStatus;
using detail::findTool;

// Blocks until the tool has ended and returns its stdout and stderr in one string. A non-zero exit
// or death by a signal throws, with that output in the message.
std::string runTool(const std::string &tool, const std::vector<std::string> &args) {
    const std::string path = findTool(tool);
    if (path.empty()) {
        throw Error("lab: the program " + tool + " is not installed");
    }
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of children started by other threads. The copies that
    // dup2 makes on 1 and 2 lose the flag, so the tool keeps just those.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw Error("lab: pipe: " + std::string(strerror(errno)));
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // argv must be complete by now, since adding to it later could move the strings these pointers
    // lead to.
    for (auto &a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its write end open, the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        // posix_spawn returns the error number, so rc is used here and not errno.
        throw Error("lab: cannot start " + path + ": " + strerror(rc));
    }
    std::string output;
    char buf[512];
    // Reading comes before waitpid: a tool that fills the pipe blocks until it is emptied, and
    // waiting first would then never end.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (decodeStatus(status) != 0) {
        throw Error("lab: '" + tool + " " + joinArgs(args) + "' failed: " + output);
    }
    return output;
}

}  // namespace lab
