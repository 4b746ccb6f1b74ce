// Fixture of the engine's end-to-end tests: a lab with the device simulator in its own
// namespace and the test thread (with every receive thread it starts) in the client namespace.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client.h"
#include "dd/dd.h"
#include "lab/gtest.h"

namespace engine_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

inline std::uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline std::string ipText(std::uint32_t address) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

inline std::string macText(const std::uint8_t *mac) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Passwords of the simulated devices; never the build's default, so a test does not depend
// on that setting.
inline constexpr char kPassword[] = "lab-secret";

// A device of the simulator's device file with the given MAC and name, and every other field.
inline Json device(const std::string &mac, const std::string &name) {
    return Json{{"mac", mac},
                {"ip", "10.200.1.50"},
                {"mask", "255.255.255.0"},
                {"gateway", "10.200.1.254"},
                {"dhcp", 0},
                {"name", name},
                {"modelId", 2},
                {"firmware", "V3.2"},
                {"modelName", "Hublink QX 16"},
                {"ports", 16},
                {"statusFlags", 0},
                {"password", kPassword}};
}

inline std::string devices(std::initializer_list<Json> list) {
    return Json(list).dump();
}

class EngineLab : public lab::LabTest {
protected:
    // Builds the lab, starts devsim with the devices (JSON text) and extra arguments, moves
    // the test thread into the client namespace and opens a client.
    void start(lab::Topology topology, const std::string &devicesJson,
               const std::vector<std::string> &devsimArgs = {}) {
        m_lab = std::make_unique<lab::Lab>(topology);
        m_devsim.emplace(m_lab->startDevsim(devsimArgs, devicesJson));
        m_inside = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
        m_client = ddOpen(DD_SIGNATURE_CRVN);
        ASSERT_NE(m_client, nullptr);
    }
    // Shortens the command reply wait (and optionally the polls) for tests that wait for a
    // reply that never comes.
    void shortTimings(std::uint32_t replyWaitMs, std::uint32_t pollMs = 50) {
        dd::ClientTimings t;
        t.commandReplyWaitMs = replyWaitMs;
        t.commandPollMs = pollMs;
        t.discoveryPollMs = pollMs;
        dd::setClientTimings(m_client, t);
    }
    void TearDown() override {
        if (m_client != nullptr) {
            ddClose(m_client);
        }
        m_inside.reset();
        m_devsim.reset();
        m_lab.reset();
    }

    // Waits until at least n records wait in the result list (or timeout); their number.
    int waitForRecords(int n, std::chrono::milliseconds timeout = 5000ms) {
        const auto until = Clock::now() + timeout;
        int count = ddGetDeviceCount(m_client);
        while (count < n && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            count = ddGetDeviceCount(m_client);
        }
        return count;
    }

    std::vector<DdDeviceRecord> takeAll() {
        std::vector<DdDeviceRecord> out(
            static_cast<std::size_t>(std::max(1, ddGetDeviceCount(m_client))));
        const int n = ddGetDevices(m_client, out.data(), static_cast<std::uint32_t>(out.size()));
        out.resize(static_cast<std::size_t>(std::max(0, n)));
        return out;
    }

    std::string statusText() {
        char buf[DD_TEXT_SIZE];
        EXPECT_EQ(ddGetLastErrorText(m_client, buf, sizeof buf), 0);
        return buf;
    }

    // The simulator's log lines as JSON objects.
    std::vector<Json> requests() const {
        std::vector<Json> out;
        for (const auto &line : m_devsim->logLines()) {
            out.push_back(Json::parse(line));
        }
        return out;
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_devsim;
    std::unique_ptr<lab::InNamespace> m_inside;
    DdClient *m_client = nullptr;
};

}  // namespace engine_test
