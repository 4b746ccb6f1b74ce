// The commands to one device (query, values, reboot, set-static, set-dhcp, send-config) and
// doctor: each reads its arguments, runs through a device session and prints the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"
#include "doctor.h"

namespace CLI {
class Option;
}

namespace ddtool {

// The options of send-config, and which of them were given.
struct ExtArguments {
    std::string ext1, ext5;
    std::uint16_t ext2 = 0, ext3 = 0, ext4 = 0, ext6 = 0;
    CLI::Option *o1 = nullptr, *o2 = nullptr, *o3 = nullptr, *o4 = nullptr, *o5 = nullptr,
                *o6 = nullptr;
};

Exit runQuery(const Globals &g, const std::string &mac);
Exit runValues(const Globals &g, const std::string &mac, std::uint32_t maxCount);
Exit runReboot(const Globals &g, const std::string &mac);
Exit runSetStatic(const Globals &g, const std::string &mac, const std::string &ip,
                  const std::string &maskText, const std::string &gatewayText, bool forceStatic);
Exit runSetDhcp(const Globals &g, const std::string &mac, const std::string &onOff);
Exit runSendConfig(const Globals &g, const std::string &mac, const ExtArguments &x);
Exit runDoctorCommand(const Globals &g, DoctorOptions doctorOptions, long long probeWaitMs);

}  // namespace ddtool
