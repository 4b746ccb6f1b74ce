#include "lab/lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

extern char **environ;

namespace lab {
namespace {

constexpr const char *kPrefix = "cvlab-";
constexpr const char *kNetnsDir = "/run/netns";

// Identity of a network namespace: device and inode of its nsfs file.
using NsId = std::pair<dev_t, ino_t>;

std::optional<NsId> nsIdOfPath(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return NsId{st.st_dev, st.st_ino};
}

std::optional<NsId> nsIdOfFd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return NsId{st.st_dev, st.st_ino};
}

std::optional<NsId> currentThreadNs() {
    return nsIdOfPath("/proc/thread-self/ns/net");
}

// The namespace the process started in, taken while loading, before any test moves a thread.
const std::optional<NsId> g_startNs = nsIdOfPath("/proc/self/ns/net");

std::mutex g_registryMutex;
std::set<NsId> &registry() {
    static std::set<NsId> ids;
    return ids;
}

std::atomic<int> g_nameCounter{0};

std::string findTool(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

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

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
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

std::string stripPrefixLength(const std::string &cidr) {
    return cidr.substr(0, cidr.find('/'));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tools

std::string runTool(const std::string &tool, const std::vector<std::string> &args) {
    const std::string path = findTool(tool);
    if (path.empty()) {
        throw Error("lab: the program " + tool + " is not installed");
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw Error("lab: pipe: " + std::string(strerror(errno)));
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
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
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        throw Error("lab: cannot start " + path + ": " + strerror(rc));
    }
    std::string output;
    char buf[512];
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

int removeStaleNamespaces() {
    int removed = 0;
    DIR *dir = opendir(kNetnsDir);
    if (dir == nullptr) {
        return 0;
    }
    std::vector<std::string> stale;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const std::string rest = name.substr(std::strlen(kPrefix));
        char *end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '-' || pid <= 0) {
            continue;
        }
        if (pid == getpid()) {
            continue;
        }
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    closedir(dir);
    for (const auto &name : stale) {
        try {
            runTool("ip", {"netns", "del", name});
            ++removed;
        } catch (const Error &) {
            // Another process may have removed it at the same time.
        }
    }
    // The file directories of dead lab processes: /tmp/cvlab-<pid>-XXXXXX.
    if (DIR *tmp = opendir("/tmp")) {
        std::vector<std::string> dirs;
        while (dirent *e = readdir(tmp)) {
            const std::string name = e->d_name;
            if (name.rfind(kPrefix, 0) != 0) {
                continue;
            }
            const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
            if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 &&
                errno == ESRCH) {
                dirs.push_back("/tmp/" + name);
            }
        }
        closedir(tmp);
        for (const auto &d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
    return removed;
}

std::string unavailableReason() {
    static const std::string reason = [] {
        if (geteuid() != 0) {
            return "lab: needs root to create network namespaces (running as uid " +
                   std::to_string(geteuid()) + "); skipped";
        }
        if (findTool("ip").empty()) {
            return std::string("lab: the ip program (iproute2) is missing; skipped");
        }
        try {
            Lab probe;
            probe.addNamespace("probe");
        } catch (const std::exception &e) {
            return std::string("lab: cannot create a network namespace: ") + e.what();
        }
        return std::string();
    }();
    return reason;
}

bool inMachineNamespace() {
    const auto current = currentThreadNs();
    if (!current) {
        return true;
    }
    if (g_startNs && *current == *g_startNs) {
        return true;
    }
    const auto init = nsIdOfPath("/proc/1/ns/net");
    return init && *current == *init;
}

void requireLabNamespace() {
    const auto current = currentThreadNs();
    bool known = false;
    if (current) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        known = registry().count(*current) != 0;
    }
    if (!known || inMachineNamespace()) {
        throw Error("lab: refusing to send: this thread is not inside a lab network namespace");
    }
}

// ---------------------------------------------------------------------------------------------
// Namespace

Namespace::Namespace(std::string name, std::string role, int fd)
    : m_name(std::move(name)), m_role(std::move(role)), m_fd(fd) {}

Namespace::~Namespace() {
    if (m_fd >= 0) {
        if (auto id = nsIdOfFd(m_fd)) {
            std::lock_guard<std::mutex> lock(g_registryMutex);
            registry().erase(*id);
        }
        close(m_fd);
    }
    try {
        runTool("ip", {"netns", "del", m_name});
    } catch (const Error &) {
        // Nothing more can be done; the stale-namespace sweep of a later run removes it.
    }
}

std::vector<std::string> Namespace::addresses() const {
    std::vector<std::string> out;
    for (const auto &i : m_interfaces) {
        out.insert(out.end(), i.addresses.begin(), i.addresses.end());
    }
    return out;
}

std::vector<std::string> Namespace::interfaceNames() const {
    std::vector<std::string> out;
    for (const auto &i : m_interfaces) {
        out.push_back(i.name);
    }
    return out;
}

InNamespace::InNamespace(const Namespace &ns) {
    m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_previous < 0) {
        throw Error("lab: cannot open this thread's namespace: " + std::string(strerror(errno)));
    }
    if (setns(ns.fd(), CLONE_NEWNET) != 0) {
        const int err = errno;
        close(m_previous);
        throw Error("lab: setns into " + ns.name() + ": " + strerror(err));
    }
}

InNamespace::~InNamespace() {
    if (setns(m_previous, CLONE_NEWNET) != 0) {
        // Staying in the lab namespace would send later traffic there; stopping is safer than
        // going on in an unknown namespace.
        std::terminate();
    }
    close(m_previous);
}

// ---------------------------------------------------------------------------------------------
// Process

Process::Process(Process &&other) noexcept {
    *this = std::move(other);
}

Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        release();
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

// ---------------------------------------------------------------------------------------------
// Devsim

std::vector<std::string> Devsim::logLines() const {
    const std::string text = readFile(m_logPath);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            break;  // an unfinished last line is not yet a line
        }
        if (nl > start) {
            lines.push_back(text.substr(start, nl - start));
        }
        start = nl + 1;
    }
    return lines;
}

std::size_t Devsim::requestCount(int type) const {
    std::size_t n = 0;
    for (const auto &line : logLines()) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            continue;
        }
        if (type == 0 || (j.contains("type") && j["type"] == type)) {
            ++n;
        }
    }
    return n;
}

std::size_t Devsim::waitForRequests(std::size_t n, int type,
                                    std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t count = requestCount(type);
        if (count >= n || std::chrono::steady_clock::now() >= deadline) {
            return count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------------------------------------
// Lab

Lab::Lab() {
    static std::once_flag sweep;
    std::call_once(sweep, [] {
        if (geteuid() == 0) {
            removeStaleNamespaces();
        }
    });
    std::string templ = "/tmp/cvlab-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        throw Error("lab: cannot create a directory: " + std::string(strerror(errno)));
    }
    m_dir = templ;
}

Lab::Lab(Topology topology) : Lab() {
    Namespace &c = addNamespace("client");
    Namespace &s = addNamespace("sim");
    switch (topology) {
        case Topology::OneAddress:
            addLink(c, "c0", {"10.200.1.1/24"}, s, "s0", {"10.200.1.100/24"});
            break;
        case Topology::TwoAddressesOneLink:
            addLink(c, "c0", {"10.200.1.1/24", "10.200.1.2/24"}, s, "s0", {"10.200.1.100/24"});
            break;
        case Topology::TwoLinks:
            addLink(c, "c0", {"10.200.1.1/24"}, s, "s0", {"10.200.1.100/24"});
            addLink(c, "c1", {"10.200.2.1/24"}, s, "s1", {"10.200.2.100/24"});
            break;
    }
}

Lab::~Lab() {
    // Namespaces go first (their destructors delete them), then the files.
    m_namespaces.clear();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string Lab::newName(const std::string &role) {
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(g_nameCounter++) + "-" + role;
}

Namespace &Lab::addNamespace(const std::string &role) {
    for (const auto &n : m_namespaces) {
        if (n->role() == role) {
            throw Error("lab: a namespace with the role " + role + " exists already");
        }
    }
    const std::string name = newName(role);
    runTool("ip", {"netns", "add", name});
    const std::string path = std::string(kNetnsDir) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        try {
            runTool("ip", {"netns", "del", name});
        } catch (const Error &) {
        }
        throw Error("lab: cannot open " + path + ": " + strerror(err));
    }
    // From here the Namespace owns it and deletes it on every path out.
    m_namespaces.push_back(std::unique_ptr<Namespace>(new Namespace(name, role, fd)));
    if (auto id = nsIdOfFd(fd)) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        registry().insert(*id);
    }
    runTool("ip", {"-n", name, "link", "set", "lo", "up"});
    return *m_namespaces.back();
}

void Lab::addLink(Namespace &a, const std::string &ifA, const std::vector<std::string> &cidrsA,
                  Namespace &b, const std::string &ifB, const std::vector<std::string> &cidrsB) {
    runTool("ip", {"link", "add", ifA, "netns", a.name(), "type", "veth", "peer", "name", ifB,
                   "netns", b.name()});
    auto configure = [](Namespace &ns, const std::string &ifName,
                        const std::vector<std::string> &cidrs) {
        Interface iface{ifName, {}};
        for (const auto &cidr : cidrs) {
            runTool("ip", {"-n", ns.name(), "addr", "add", cidr, "dev", ifName});
            iface.addresses.push_back(stripPrefixLength(cidr));
        }
        runTool("ip", {"-n", ns.name(), "link", "set", ifName, "up"});
        // The first link of a namespace carries multicast of sockets that name no interface.
        if (ns.m_interfaces.empty()) {
            runTool("ip", {"-n", ns.name(), "route", "add", "224.0.0.0/4", "dev", ifName});
        }
        ns.m_interfaces.push_back(std::move(iface));
    };
    configure(a, ifA, cidrsA);
    configure(b, ifB, cidrsB);
    // The kernel switches a new link's queue from "drop everything" to a working one only when
    // it has processed the carrier change, which a loaded machine may delay by up to a second.
    // A datagram sent before that is lost (a discovery sends its query once), so wait until both
    // ends report the link up.
    auto waitUp = [](const Namespace &ns, const std::string &ifName) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runTool("ip", {"-n", ns.name(), "-o", "link", "show", "dev", ifName})
                   .find("state UP") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw Error("lab: link " + ifName + " in " + ns.name() + " did not come up");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    waitUp(a, ifA);
    waitUp(b, ifB);
}

void Lab::dropIncoming(Namespace &ns, int percent, std::uint16_t port) {
    percent = std::clamp(percent, 0, 100);
    const std::string p = std::to_string(port);
    runTool("ip", {"netns", "exec", ns.name(), findTool("nft"), "-f", writeFile("loss.nft", [&] {
                       // numgen's range ends at 99, so "all" is a plain drop.
                       const std::string share = percent >= 100 ? std::string()
                                                                : "numgen random mod 100 < " +
                                                                      std::to_string(percent) + " ";
                       std::ostringstream s;
                       s << "table inet cvlab {\n"
                         << "  chain in {\n"
                         << "    type filter hook input priority 0; policy accept;\n";
                       if (percent > 0) {
                           s << "    udp sport " << p << " " << share << "drop\n"
                             << "    udp dport " << p << " " << share << "drop\n";
                       }
                       s << "  }\n"
                         << "}\n";
                       return s.str();
                   }())});
}

Namespace &Lab::ns(const std::string &role) {
    for (const auto &n : m_namespaces) {
        if (n->role() == role) {
            return *n;
        }
    }
    throw Error("lab: no namespace with the role " + role);
}

std::string Lab::writeFile(const std::string &name, const std::string &text) const {
    const std::string path =
        m_dir + "/" + std::to_string(const_cast<Lab *>(this)->m_fileCounter++) + "-" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw Error("lab: cannot write " + path);
    }
    return path;
}

Process Lab::spawn(const Namespace &ns, const std::vector<std::string> &argv,
                   const SpawnOptions &options) {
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
    std::vector<char *> cargv;
    for (auto &a : args) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const bool inherit = options.inheritStdio;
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
    const long long ms = std::max<long long>(1, options.lifetime.count());
    itimerval lifetime{};
    lifetime.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    lifetime.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    const pid_t parent = getpid();
    const int nsFd = ns.fd();

    const pid_t pid = fork();
    if (pid == 0) {
        if (setns(nsFd, CLONE_NEWNET) != 0) {
            _exit(126);
        }
        // The child dies with the thread that started it, and at the latest after its lifetime.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(126);
        }
        if (!inherit) {
            setsid();  // no controlling terminal: a prompt fails instead of waiting for a user
        }
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        signal(SIGALRM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        setitimer(ITIMER_REAL, &lifetime, nullptr);  // kept across exec
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(cargv[0], cargv.data(), environ);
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

std::string Lab::devsimPath() {
    return CORVANE_DEVSIM_PATH;
}

Devsim Lab::startDevsim(const Namespace &ns, const std::vector<std::string> &args,
                        const std::string &devicesJson) {
    std::vector<std::string> argv{devsimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    long long forMs = 60000;
    bool hasFor = false;
    bool hasInterface = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--for" && i + 1 < args.size()) {
            hasFor = true;
            forMs = std::atoll(args[i + 1].c_str());
        }
        if (args[i] == "--interface" || args[i] == "-i") {
            hasInterface = true;
        }
    }
    if (!hasFor) {
        argv.insert(argv.end(), {"--for", std::to_string(forMs)});
    }
    if (!hasInterface) {
        for (const auto &name : ns.interfaceNames()) {
            argv.insert(argv.end(), {"--interface", name});
        }
    }
    if (!devicesJson.empty()) {
        argv.insert(argv.end(), {"--devices", writeFile("devices.json", devicesJson)});
    }
    const std::string logPath = writeFile("devsim-log.jsonl", "");
    const std::string readyPath = m_dir + "/" + std::to_string(m_fileCounter++) + "-ready";
    argv.insert(argv.end(), {"--log", logPath, "--ready-file", readyPath});

    SpawnOptions options;
    options.lifetime = std::chrono::milliseconds(forMs + 10000);
    Devsim sim(spawn(ns, argv, options));
    sim.m_logPath = logPath;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(readyPath.c_str(), F_OK) != 0) {
        if (auto status = sim.m_process.wait(std::chrono::milliseconds(5))) {
            throw Error("lab: devsim ended with status " + std::to_string(*status) + ": " +
                        sim.m_process.stderrText());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw Error("lab: devsim did not get ready: " + sim.m_process.stderrText());
        }
    }
    return sim;
}

}  // namespace lab
