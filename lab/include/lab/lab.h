// Network-namespace lab for tests that send traffic.
//
// Every test that sends discovery multicast, command datagrams or any other traffic of this
// system builds a Lab: a few network namespaces of its own, joined by veth pairs, with the device
// simulator in one namespace and the code under test in another. Nothing of that traffic ever
// runs in the machine's own namespace. The lab removes everything it made in its destructor, and
// the first lab of a process also removes namespaces left behind by lab processes that died.
//
// Namespaces are named "cvlab-<pid>-<n>-<role>", so parallel test processes never collide.
// Addresses: link k (counting from 0) is the network 10.200.(k+1).0/24; client addresses end in
// .1, .2, ...; simulator addresses in .100, .101, ...
//
// Creating namespaces needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN), of the machine or of a user
// namespace with a network namespace of its own (scripts/test makes one for another user). Use
// unavailableReason() (or the fixture in lab/gtest.h) to skip with a clear message elsewhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lab {

// Every failure of the lab: a command that failed, a refused send outside the lab, ...
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Empty when this process can build labs; otherwise why not (e.g. "needs root"). The first call
// tries to create and remove one namespace; the answer is kept for the process.
std::string unavailableReason();

// True for root of the machine; false for any other user and for root of a user namespace (which
// scripts/test makes for the lab when run by another user: unprivileged outside it).
bool machineRoot();

// The command in front of a program that runs it as nobody without capabilities, as tests do
// with the GUI programs and with what must run unprivileged: setpriv as root of the machine; as
// root of a user namespace, where nobody is not mapped, unshare into one inside it where the
// program is nobody; nothing for any other user (the program runs as that user). Throws Error
// where the tool is missing.
std::vector<std::string> unprivilegedCommand();

// One interface of a namespace with its IPv4 addresses ("10.200.1.1", without prefix length).
struct Interface {
    std::string name;
    std::vector<std::string> addresses;
};

// A network namespace owned by a Lab.
class Namespace {
public:
    const std::string &name() const { return m_name; }
    const std::string &role() const { return m_role; }
    int fd() const { return m_fd; }
    const std::vector<Interface> &interfaces() const { return m_interfaces; }
    // All addresses of all interfaces, in interface order.
    std::vector<std::string> addresses() const;
    std::vector<std::string> interfaceNames() const;

    Namespace(const Namespace &) = delete;
    Namespace &operator=(const Namespace &) = delete;
    ~Namespace();

private:
    friend class Lab;
    Namespace(std::string name, std::string role, int fd);
    std::string m_name;
    std::string m_role;
    int m_fd = -1;
    std::vector<Interface> m_interfaces;
};

// Moves the calling thread into a namespace for its lifetime and back into the thread's previous
// namespace afterwards. Threads started while inside inherit the namespace. Only the calling
// thread moves; other threads of the process stay where they are.
class InNamespace {
public:
    explicit InNamespace(const Namespace &ns);
    ~InNamespace();
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;

private:
    int m_previous = -1;
};

// Throws Error unless the calling thread is inside a namespace made by a live Lab of this
// process. Code that sends lab traffic calls it first.
void requireLabNamespace();
// True when the calling thread is in the network namespace the process started in (or that of
// process 1).
bool inMachineNamespace();

struct SpawnOptions {
    // Hard upper bound of the child's life: it gets SIGKILL from an alarm after this time, even
    // if this process dies or forgets it.
    std::chrono::milliseconds lifetime{60000};
    // Text fed to the child's standard input (empty: /dev/null).
    std::string stdinText;
    // Keep this process's standard input, output and error (and terminal) instead of files.
    // Otherwise the child runs in a session of its own, without a controlling terminal.
    bool inheritStdio = false;
};

// A child process running inside a lab namespace. Its standard output and error go to files in
// the lab's directory. The destructor ends it (SIGTERM, then SIGKILL) if it still runs.
class Process {
public:
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    pid_t pid() const { return m_pid; }
    // Waits up to timeout for the child to end; its exit status (128 + signal number when a
    // signal ended it), or nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends SIGTERM, waits up to grace, then SIGKILL; the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    std::string stdoutText() const;
    std::string stderrText() const;

private:
    friend class Lab;
    Process() = default;
    void release();
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<int> m_status;
    std::string m_stdoutPath;
    std::string m_stderrPath;
};

struct RunResult {
    int exitCode = -1;  // 128 + signal when a signal ended it
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A running device simulator (sim/devsim) in a lab namespace.
class Devsim {
public:
    Process &process() { return m_process; }
    // Path of its request log (JSON lines, one per received datagram).
    const std::string &logPath() const { return m_logPath; }
    // The log lines read so far, each one JSON object as text.
    std::vector<std::string> logLines() const;
    // Number of received datagrams of that message type (0: any type).
    std::size_t requestCount(int type = 0) const;
    // Waits until at least n datagrams of that type were logged or timeout passed; the count.
    std::size_t waitForRequests(std::size_t n, int type, std::chrono::milliseconds timeout) const;
    // Stops it (SIGTERM) and returns its exit status.
    int stop() { return m_process.stop(); }

private:
    friend class Lab;
    explicit Devsim(Process p) : m_process(std::move(p)) {}
    Process m_process;
    std::string m_logPath;
};

// Unit k (from 0) of a bridge's members as labrun and the plan tests and benchmarks number
// them: MAC 02:5C:3A:00:01:kk (k as two hex digits) and address 10.200.1.(100+k).
std::string bridgeUnitMac(int k);
std::string bridgeUnitAddress(int k);

enum class Topology {
    // client: c0 10.200.1.1; sim: s0 10.200.1.100
    OneAddress,
    // client: c0 10.200.1.1 and 10.200.1.2 on the same link; sim: s0 10.200.1.100
    TwoAddressesOneLink,
    // client: c0 10.200.1.1 and c1 10.200.2.1; sim: s0 10.200.1.100 and s1 10.200.2.100
    TwoLinks,
};

class Lab {
public:
    // An empty lab: add namespaces and links yourself.
    Lab();
    // A lab with the namespaces "client" and "sim" joined as the topology says.
    explicit Lab(Topology topology);
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    Namespace &addNamespace(const std::string &role);
    // Joins a and b by a veth pair: interface ifA in a with the addresses cidrsA
    // ("10.200.1.1/24"), ifB in b likewise. Both ends go up with a multicast route.
    void addLink(Namespace &a, const std::string &ifA, const std::vector<std::string> &cidrsA,
                 Namespace &b, const std::string &ifB, const std::vector<std::string> &cidrsB);
    // A bridge "br0" inside hub with the addresses hubCidrs ("10.200.1.1/24"), up, for a hub
    // with many members on one link (a server and the units it provisions). Once per hub.
    // The bridge floods multicast to every port (no snooping) and keeps one fixed MAC address,
    // so the hub's address does not move as members join.
    void addBridge(Namespace &hub, const std::vector<std::string> &hubCidrs);
    // A new namespace (role) joined to hub's bridge by a veth pair: its end is named ifName
    // (inside member) with the addresses memberCidrs (may be empty), and mac when not empty
    // ("02:5c:3a:00:01:05"); the other end is enslaved to br0. Both up, multicast route as
    // addLink. Members are by convention 10.200.1.(100+k)/24 (at most 150 of them).
    Namespace &addBridgeMember(Namespace &hub, const std::string &role, const std::string &ifName,
                               const std::vector<std::string> &memberCidrs,
                               const std::string &mac = {});
    // Drops the given share (0..100) of UDP datagrams arriving in ns from or to port.
    void dropIncoming(Namespace &ns, int percent, std::uint16_t port = 2362);

    Namespace &ns(const std::string &role);
    Namespace &client() { return ns("client"); }
    Namespace &sim() { return ns("sim"); }

    // A fresh directory for files of this lab, removed with it.
    const std::string &directory() const { return m_dir; }
    // Writes text into a new file of the lab directory; its path.
    std::string writeFile(const std::string &name, const std::string &text) const;

    // Starts argv[0] (an absolute path) with argv inside ns.
    Process spawn(const Namespace &ns, const std::vector<std::string> &argv,
                  const SpawnOptions &options = {});
    // Runs argv inside ns to its end or timeout (then kills it).
    RunResult run(const Namespace &ns, const std::vector<std::string> &argv,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                  const std::string &stdinText = {});

    // Starts devsim inside ns with the given arguments (plus --log, --ready-file and, unless
    // args name it, --for 60000 and its interfaces) and waits until it is listening.
    // devicesJson, when not empty, is written to a file and passed as --devices.
    Devsim startDevsim(const Namespace &ns, const std::vector<std::string> &args,
                       const std::string &devicesJson = {});
    Devsim startDevsim(const std::vector<std::string> &args, const std::string &devicesJson = {}) {
        return startDevsim(sim(), args, devicesJson);
    }

    // Path of the devsim program that this build made.
    static std::string devsimPath();

private:
    std::string newName(const std::string &role);
    // The interface's addresses, up, and the multicast route when it is ns's first one.
    static void configureInterface(Namespace &ns, const std::string &ifName,
                                   const std::vector<std::string> &cidrs);
    // Waits until ifName in ns reports its link up (the kernel delays it on a loaded machine).
    static void waitLinkUp(const Namespace &ns, const std::string &ifName);
    std::vector<std::unique_ptr<Namespace>> m_namespaces;
    std::string m_dir;
    int m_fileCounter = 0;
    // Ports made on each hub's bridge so far (by the hub's namespace name).
    std::map<std::string, int> m_bridgePorts;
};

// Runs the ip or nft program with argv (no shell) and returns its output; throws Error with its
// output on failure.
std::string runTool(const std::string &tool, const std::vector<std::string> &args);

// Removes namespaces "cvlab-<pid>-..." whose process is gone, and their file directories
// /tmp/cvlab-<pid>-*. Returns how many namespaces it removed.
int removeStaleNamespaces();

}  // namespace lab
