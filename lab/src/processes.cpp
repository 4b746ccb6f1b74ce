// Child processes inside a lab namespace: starting them, waiting for them, ending them.
#include "lab/lab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "internal.h"

extern char **environ;

namespace lab {

using detail::decodeStatus;
using detail::readFile;

// The assignment calls release() on this new object first, so the members' initial values must
// mean "no child".
Process::Process(Process &&other) noexcept {
    *this = std::move(other);
}

Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        // The child held so far is ended before its pid is overwritten; afterwards nothing could
        // stop or reap it.
        release();
        // The source is left with -1 in both fields, so its destructor neither signals the child
        // nor closes the descriptor: one object owns them.
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_stdoutPath = std::move(other.m_stdoutPath);
        m_stderrPath = std::move(other.m_stderrPath);
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    if (m_pid > 0 && !m_status) {
        stop(std::chrono::milliseconds(1000));
    }
    if (m_pidfd >= 0) {
        close(m_pidfd);
    }
    m_pid = -1;
    m_pidfd = -1;
}

// Gives the exit code, or nullopt when time runs out. waitpid comes before the deadline check, so
// a zero timeout still looks once. A child can be reaped only once, so the status is kept for
// later calls.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (m_status || m_pid <= 0) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = decodeStatus(status);
            return m_status;
        }
        if (r < 0 && errno != EINTR) {
            m_status = -1;
            return m_status;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // A pidfd turns readable when the process exits, so poll wakes at once; without one the
        // loop looks every 5 ms. The cap keeps the value within int: 2500 ms left means polls of
        // about 1000, 1000 and 500.
        if (m_pidfd >= 0) {
            pollfd p{m_pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

int Process::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) {
        return -1;
    }
    // Signals go out only while no status is known, because the pid of a reaped child may belong
    // to another process. A child that dies of SIGTERM gives 143 (128 + 15), one that needs
    // SIGKILL 137.
    if (!m_status) {
        kill(m_pid, SIGTERM);
        if (!wait(grace)) {
            kill(m_pid, SIGKILL);
            wait(std::chrono::milliseconds(10000));
        }
    }
    return m_status.value_or(-1);
}

std::string Process::stdoutText() const {
    return readFile(m_stdoutPath);
}
std::string Process::stderrText() const {
    return readFile(m_stderrPath);
}

Process Lab::spawn(const Namespace &ns, const std::vector<std::string> &argv,
                   const SpawnOptions &options) {
    // execve does not search PATH, so a bare program name would fail only in the child.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        throw Error("lab: spawn needs an absolute program path");
    }
    Process proc;
    const std::string base = m_dir + "/" + std::to_string(m_fileCounter++);
    proc.m_stdoutPath = base + "-stdout.txt";
    proc.m_stderrPath = base + "-stderr.txt";
    std::string stdinPath = "/dev/null";
    if (!options.stdinText.empty()) {
        stdinPath = writeFile("stdin.txt", options.stdinText);
    }

    // Everything the child needs is prepared before fork: after it only system calls run.
    std::vector<std::string> args = argv;
    // These pointers lead into the strings of args, which must stay unchanged until execve.
    std::vector<char *> cargv;
    for (auto &a : args) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const bool inherit = options.inheritStdio;
    // Duplicates start at 3, so the dup2 calls in the child cannot overwrite a source still to be
    // copied, and the parent can close them without losing its own stdio.
    const int inFd =
        inherit ? fcntl(0, F_DUPFD_CLOEXEC, 3) : open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFd =
        inherit ? fcntl(1, F_DUPFD_CLOEXEC, 3)
                : open(proc.m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd =
        inherit ? fcntl(2, F_DUPFD_CLOEXEC, 3)
                : open(proc.m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0) {
        for (int fd : {inFd, outFd, errFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        throw Error("lab: cannot open the files of a child process");
    }
    // A zero it_value would disarm the timer, hence at least 1 ms. For example, 65500 ms becomes
    // 65 s and 500000 us.
    const long long ms = std::max<long long>(1, options.lifetime.count());
    itimerval lifetime{};
    lifetime.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    lifetime.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    const pid_t parent = getpid();
    const int nsFd = ns.fd();

    const pid_t pid = fork();
    if (pid == 0) {
        // Entering the namespace after fork leaves the calling thread where it was.
        if (setns(nsFd, CLONE_NEWNET) != 0) {
            _exit(126);
        }
        // The child dies with the thread that started it, and at the latest after its lifetime.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != parent) {
            _exit(126);
        }
        if (!inherit) {
            setsid();  // no controlling terminal: a prompt fails instead of waiting for a user
        }
        sigset_t all;
        // Blocked and ignored signals survive exec. An inherited block on SIGALRM would let the
        // program outlive its lifetime.
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        signal(SIGALRM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        setitimer(ITIMER_REAL, &lifetime, nullptr);  // kept across exec
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Closes everything from 3 up, so descriptors opened elsewhere without close-on-exec do
        // not reach the program.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(cargv[0], cargv.data(), environ);
        // Reached only when execve fails. The parent sees 127 as an exit code, while 126 above
        // means the setup failed.
        _exit(127);
    }
    close(inFd);
    close(outFd);
    close(errFd);
    if (pid < 0) {
        throw Error("lab: fork: " + std::string(strerror(errno)));
    }
    proc.m_pid = pid;
    proc.m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return proc;
}

RunResult Lab::run(const Namespace &ns, const std::vector<std::string> &argv,
                   std::chrono::milliseconds timeout, const std::string &stdinText) {
    SpawnOptions options;
    // The alarm comes 5 s after the timeout, so a slow child is normally ended by stop() below and
    // reported as timedOut: a timeout of 2000 ms sets the alarm to 7000.
    options.lifetime = timeout + std::chrono::milliseconds(5000);
    options.stdinText = stdinText;
    Process p = spawn(ns, argv, options);
    RunResult result;
    if (auto status = p.wait(timeout)) {
        result.exitCode = *status;
    } else {
        result.timedOut = true;
        result.exitCode = p.stop(std::chrono::milliseconds(500));
    }
    result.out = p.stdoutText();
    result.err = p.stderrText();
    return result;
}

}  // namespace lab
