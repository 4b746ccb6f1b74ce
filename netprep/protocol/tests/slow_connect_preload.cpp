// Preloaded into netprep-cli by the TFTP lab test: it holds a datagram socket between its bind()
// and its connect() for a moment, so that a datagram from a third party reliably arrives in
// that gap (which otherwise lasts microseconds). The socket's port is written to the file
// named by SLOW_CONNECT_PORT_FILE; connect() goes on once the file "<that name>.go" exists, or
// after two seconds. Only sockets connected to a unicast address are held (the BOOTP reply
// socket, connected to the broadcast address, is not).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" int connect(int fd, const sockaddr *address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr *, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    const char *portFile = std::getenv("SLOW_CONNECT_PORT_FILE");
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (portFile != nullptr && address != nullptr && address->sa_family == AF_INET &&
        length >= sizeof(sockaddr_in) &&
        reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr != INADDR_BROADCAST &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0 &&
        local.sin_port != 0) {
        const std::string go = std::string(portFile) + ".go";
        const std::string temporary = std::string(portFile) + ".tmp";
        if (FILE *f = std::fopen(temporary.c_str(), "w")) {
            std::fprintf(f, "%d\n", ntohs(local.sin_port));
            std::fclose(f);
            std::rename(temporary.c_str(), portFile);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return real(fd, address, length);
}
