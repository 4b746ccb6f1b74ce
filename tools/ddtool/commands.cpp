#include "commands.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "corvane/common/address_rules.h"
#include "corvane/devices/session.h"
#include "dd/dd.h"
#include "ddtool/address_problem.h"

namespace ddtool {
namespace {

namespace devices = corvane::devices;

// Runs one device command and reports it; call(session, password) sends it.
template <typename Call>
Exit runCommand(const Globals &g, const std::string &name, const Mac &mac, Call call) {
    const std::string password = choosePassword(g.password);
    devices::Session session(mac, signatureValue(g.signature));
    if (!session.opened()) {
        return failOpen();
    }
    const devices::CommandResult sent = call(session, password.c_str());
    CommandResult res;
    res.command = name;
    res.mac = macText(mac.data());
    res.result = sent.returned;
    res.code = sent.code;
    res.message = sent.text;
    const Exit e = commandExit(res);
    if (g.json) {
        std::cout << dumpJson(commandJson(res), 2) << "\n";
    } else {
        (e == kDone ? std::cout : std::cerr) << commandText(res);
    }
    return e;
}

}  // namespace

Exit runQuery(const Globals &g, const std::string &typedMac) {
    const Mac mac = macArgument(typedMac, true);
    devices::Session session(mac, signatureValue(g.signature));
    if (!session.opened()) {
        return failOpen();
    }
    DdDeviceRecord r{};
    if (session.query(r) != 0) {
        std::cerr << "ddtool: no reply from " << macText(mac.data()) << "\n";
        return kNoReply;
    }
    std::cout << (g.json ? dumpJson(recordJson(r), 2) + "\n" : deviceDetails(r));
    return kDone;
}

Exit runValues(const Globals &g, const std::string &typedMac, std::uint32_t maxCount) {
    const Mac mac = macArgument(typedMac, true);
    devices::Session session(mac, signatureValue(g.signature));
    if (!session.opened()) {
        return failOpen();
    }
    std::vector<std::uint16_t> values(maxCount);
    const int n = session.queryList(values.data(), maxCount);
    if (n < 0) {
        std::cerr << "ddtool: no reply from " << macText(mac.data()) << "\n";
        return kNoReply;
    }
    // The result is a count or the device's refusal status (see valuesRefused): a refusal is
    // told by the device's error number, or by a "count" above maxCount.
    const int code = session.client().code();
    const std::string message = session.client().message();
    if (valuesRefused(n, maxCount, code)) {
        CommandResult res{"values", macText(mac.data()), n, code, message};
        if (g.json) {
            std::cout << dumpJson(commandJson(res), 2) << "\n";
        } else {
            std::cerr << commandText(res);
        }
        return kRefused;
    }
    if (!message.empty() && !g.json) {
        // A text with the list, without an error number: shown, not taken for a refusal.
        std::cerr << "ddtool: the device's text: " << printable(message) << "\n";
    }
    values.resize(static_cast<std::size_t>(n));
    if (g.json) {
        nlohmann::json j;
        j["mac"] = macText(mac.data());
        j["values"] = values;
        j["message"] = message;  // the device's text, if it sent one with the list
        std::cout << dumpJson(j, 2) << "\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < values.size(); ++i) {
            rows.push_back({std::to_string(i), std::to_string(values[i])});
        }
        std::cout << table({"INDEX", "VALUE"}, rows);
    }
    return kDone;
}

Exit runDoctorCommand(const Globals &g, DoctorOptions doctorOptions, long long probeWaitMs) {
    doctorOptions.signature = signatureValue(g.signature);
    doctorOptions.probeWaitMs = static_cast<std::uint32_t>(probeWaitMs);
    return static_cast<Exit>(runDoctor(doctorOptions, std::cout));
}

Exit runReboot(const Globals &g, const std::string &mac) {
    const auto m = macArgument(mac, true);
    return runCommand(g, "reboot", m,
                      [](devices::Session &s, const char *pw) { return s.reboot(pw); });
}

Exit runSetStatic(const Globals &g, const std::string &mac, const std::string &ip,
                  const std::string &maskText, const std::string &gatewayText, bool forceStatic) {
    const auto m = macArgument(mac, true);
    const std::uint32_t a = ipArgument("IP address", ip);
    const std::uint32_t k = ipArgument("subnet mask", maskText);
    const std::uint32_t gw = ipArgument("gateway", gatewayText);
    // The settings dialog's rules (one implementation, corvane_common), on host order.
    const corvane::AddressVerdict verdict =
        corvane::checkStaticAddress(ntohl(a), ntohl(k), ntohl(gw));
    if (!verdict.ok() && !forceStatic) {
        throw UsageError{std::string(ddtool::addressProblemText(verdict.problem)) +
                         " (nothing sent; --force sends it anyway)"};
    }
    return runCommand(g, "set-static", m, [&](devices::Session &s, const char *pw) {
        return s.setStaticAddress(a, k, gw, pw);
    });
}

Exit runSetDhcp(const Globals &g, const std::string &mac, const std::string &onOff) {
    const auto m = macArgument(mac, true);
    const auto on = parseOnOff(onOff);
    if (!on) {
        throw UsageError{"set-dhcp takes on or off, not '" + onOff + "'"};
    }
    return runCommand(g, "set-dhcp", m,
                      [&](devices::Session &s, const char *pw) { return s.setDhcp(*on, pw); });
}

Exit runSendConfig(const Globals &g, const std::string &mac, const ExtArguments &x) {
    const auto m = macArgument(mac, true);
    DdExtSettings s{};
    s.size = DD_EXT_SETTINGS_SIZE;
    if (x.o1->count() > 0) {
        const auto bytes = parseHex(x.ext1, 32);
        if (!bytes) {
            throw UsageError{"--ext1 takes up to 32 bytes as hex digits"};
        }
        s.mask |= DD_EXT1;
        s.ext1Length = static_cast<std::uint8_t>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), s.ext1Data);
    }
    if (x.o5->count() > 0) {
        const auto bytes = parseHex(x.ext5, 13);
        if (!bytes) {
            throw UsageError{"--ext5 takes up to 13 bytes as hex digits"};
        }
        s.mask |= DD_EXT5;
        s.ext5Length = static_cast<std::uint8_t>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), s.ext5Data);
    }
    if (x.o2->count() > 0) {
        s.mask |= DD_EXT2;
        s.ext2Value = x.ext2;
    }
    if (x.o3->count() > 0) {
        s.mask |= DD_EXT3;
        s.ext3Value = x.ext3;
    }
    if (x.o4->count() > 0) {
        s.mask |= DD_EXT4;
        s.ext4Value = x.ext4;
    }
    if (x.o6->count() > 0) {
        s.mask |= DD_EXT6;
        s.ext6Value = x.ext6;
    }
    if (s.mask == 0) {
        throw UsageError{"send-config needs at least one of --ext1 .. --ext6"};
    }
    return runCommand(g, "send-config", m, [&s](devices::Session &session, const char *pw) {
        return session.sendConfig(s, pw);
    });
}

}  // namespace ddtool
