// Support of the task dialog tests: a script that acts on modal dialogs as they open, a
// recorder of message boxes, and a lab with simulated devices for the tests that talk to one.
#pragma once

#include <arpa/inet.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dd/dd.h"
#include "devscout/ui/about_dlg.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/progress_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/templates.h"
#include "lab/gtest.h"
#include "modal_script.h"
#include "pui/dialog.h"
#include "pui/ipaddress.h"
#include "pui/messagebox.h"
#include "pui/module.h"
#include "pui/testing.h"

// The dialogs are devscout's; the tests name them without the namespace.
using namespace devscout;

namespace dialog_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline std::uint32_t hostIp(const char *text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

inline std::uint32_t netIp(const char *text) {
    return htonl(hostIp(text));
}

// Clicks a push button of a dialog by id (as a mouse click would).
inline void click(pui::Dialog *dialog, int id) {
    auto *button = dialog->controlAs<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    button->click();
}

inline void setAddress(pui::Dialog *dialog, int id, const char *text) {
    auto *field = dialog->controlAs<pui::IpAddressEdit>(id);
    ASSERT_NE(field, nullptr);
    if (text == nullptr || *text == '\0') {
        field->clearAddress();
    } else {
        field->setAddress(hostIp(text));
    }
}

// Passwords of simulated devices; never the build's default.
inline constexpr char kDevicePassword[] = "lab-secret";
inline constexpr char kMac[] = "00:80:a3:00:00:01";
inline constexpr std::uint8_t kMacBytes[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x01};

inline Json device(const std::string &password, int dhcp = 0) {
    return Json{{"mac", kMac},
                {"ip", "10.200.1.50"},
                {"mask", "255.255.255.0"},
                {"gateway", "10.200.1.254"},
                {"dhcp", dhcp},
                {"name", "line 3"},
                {"modelName", "Hublink QX 16"},
                {"ports", 16},
                {"statusFlags", 0},
                {"password", password},
                {"refusal", {{"status", 3}, {"code", 12}, {"text", "Wrong password"}}},
                {"rebootDowntimeMs", 1000}};
}

// Widget tests in a lab: devsim in its namespace, this (UI) thread in the client namespace.
class DialogLab : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        pui::testing::WidgetTest::SetUp();
        LAB_SKIP_UNLESS_AVAILABLE();
        devscout::registerTaskDialogResources(pui::appModule());
    }
    void TearDown() override {
        m_inside.reset();
        m_devsim.reset();
        m_lab.reset();
        pui::testing::WidgetTest::TearDown();
    }

    void start(const Json &devices, const std::vector<std::string> &args = {}) {
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_devsim.emplace(
            m_lab->startDevsim(args, devices.is_null() ? std::string() : devices.dump()));
        m_inside = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
    }

    // The device's record as a search gives it to the main window.
    DdDeviceRecord query(const std::uint8_t *mac = kMacBytes) {
        DdDeviceRecord record{};
        DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
        EXPECT_EQ(ddQueryDevice(client, mac, &record), 0);
        ddClose(client);
        return record;
    }

    // The command datagrams the simulator received (device queries left out).
    std::vector<Json> commands() const {
        std::vector<Json> out;
        for (const auto &line : m_devsim->logLines()) {
            Json j = Json::parse(line);
            const int type = j.value("type", 0);
            if (type == 3 || type == 5 || type == 7 || type == 9) {
                out.push_back(j);
            }
        }
        return out;
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_devsim;
    std::unique_ptr<lab::InNamespace> m_inside;
};

}  // namespace dialog_test
