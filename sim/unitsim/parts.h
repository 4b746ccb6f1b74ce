// What the simulated unit's parts share: the run's deadline and stop flag, waiting for a
// socket within the deadline, and the texts of the JSON lines. Internal to unitsim.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "unitsim.h"

namespace unitsim {

using Clock = std::chrono::steady_clock;

// Set when the run ends (the BOOTP side finished); the reset server then stops.
extern std::atomic<bool> g_stop;
// The end of the run (--for).
extern Clock::time_point g_deadline;
// Becomes readable when SIGTERM or SIGINT ends the run: every wait includes it.
extern int g_wakeFd;

std::string hex(const std::uint8_t *p, std::size_t n);
std::string dotted(const std::uint8_t *p);
int msLeft();
// Waits up to ms (and never past the run's deadline or a stop signal) for fd to become
// readable (or closed: a read then tells).
bool readable(int fd, int ms);

// The BOOTP client (bootp_client.cpp): requests until a reply, acts on its command; the exit
// code of the run.
int runBootp(const Config &c);
// The TFTP client (tftp_client.cpp): fetches file from server (network order) port 69; 0 when
// it arrived whole with the expected digest.
int fetchFirmware(const Config &c, std::uint32_t server, const std::string &file);
// The reset server (reset_server.cpp): serves ports 10001 and 771 until the run ends.
void runResetServer(const Config &c);

}  // namespace unitsim
