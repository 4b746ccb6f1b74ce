// The main window under test: a lab with simulated devices, the window made inside the lab's
// client namespace, and a window whose task launches are recorded instead of run.
#pragma once

#include <QAccessible>
#include <QMenu>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devscout/ui/discovery_app.h"
#include "devscout/ui/discovery_dlg.h"
#include "lab/gtest.h"
#include "lab/lab.h"
#include "pui/testing.h"

namespace devscout::testing {

// The device row of the window's list whose MAC reads mac (as macText writes it), or -1.
inline int deviceRow(const CDiscoveryDlg &window, const std::string &mac) {
    const auto *model = window.deviceModel();
    for (int i = 0; i < model->deviceCount(); ++i) {
        if (macText(model->record(i)->macAddress).toStdString() == mac) {
            return i;
        }
    }
    return -1;
}

// What the window launched, in order: "settings <MAC>", "reboot <MAC>",
// "progress <MAC> <text>", "about".
class RecordingDlg : public CDiscoveryDlg {
public:
    std::vector<std::string> launched;
    int settingsResult = pui::kIdCancel;
    bool rebootResult = false;
    // Chooses a menu item (or none); records what the menu looked like.
    std::function<QAction *(QMenu &)> chooseFromMenu = [](QMenu &) { return nullptr; };
    int menusShown = 0;

    using CDiscoveryDlg::eventFilter;

protected:
    int runNetworkSettingsDialog(const DdDeviceRecord &record) override {
        launched.push_back("settings " + macText(record.macAddress).toStdString());
        return settingsResult;
    }
    bool RunRebootDialog(const DdDeviceRecord &record) override {
        launched.push_back("reboot " + macText(record.macAddress).toStdString());
        return rebootResult;
    }
    void ShowProgress(const DdDeviceRecord &record, const QString &text) override {
        launched.push_back("progress " + macText(record.macAddress).toStdString() + " " +
                           text.toStdString());
    }
    void runAboutDialog() override { launched.push_back("about"); }
    QAction *trackPopupMenu(QMenu &menu, const QPoint &) override {
        ++menusShown;
        return chooseFromMenu(menu);
    }
};

// One simulated device as devsim's device file describes it.
inline std::string deviceJson(const std::string &mac, const std::string &ip,
                              const std::string &extra = {}) {
    std::string json = "{\"mac\": \"" + mac + "\"";
    if (!ip.empty()) {
        json +=
            ", \"ip\": \"" + ip + "\", \"mask\": \"255.255.255.0\", \"gateway\": \"10.200.1.254\"";
    }
    json += ", \"name\": \"dev " + mac.substr(15) + "\", \"modelName\": \"Hublink QX 8\"";
    json += ", \"ports\": 8, \"firmware\": \"Version 6.10.0.2\"";
    if (!extra.empty()) {
        json += ", " + extra;
    }
    return json + "}";
}

inline std::string devicesJson(const std::vector<std::string> &devices) {
    std::string json = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        json += (i ? ", " : "") + devices[i];
    }
    return json + "]";
}

class MainWindowTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        pui::testing::WidgetTest::SetUp();
        LAB_SKIP_UNLESS_AVAILABLE();
        registerProgramResources();
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }
    void TearDown() override {
        closeWindow();
        m_sim.reset();
        m_lab.reset();
        pui::testing::WidgetTest::TearDown();
    }

    void startDevices(const std::vector<std::string> &devices,
                      const std::vector<std::string> &args = {}) {
        m_sim.emplace(m_lab->startDevsim(args, devicesJson(devices)));
    }
    // Makes the window inside the client namespace and starts its first search.
    RecordingDlg &openWindow(unsigned searchTimeoutMs = 10000) {
        m_in = std::make_unique<lab::InNamespace>(m_lab->client());
        m_window = std::make_unique<RecordingDlg>();
        m_window->setSearchTimeout(searchTimeoutMs);
        m_window->create();
        return *m_window;
    }
    void closeWindow() {
        m_window.reset();
        m_in.reset();
    }
    bool waitForDevices(int n, int timeoutMs = 5000) {
        return pui::testing::waitFor([&] { return m_window->deviceModel()->deviceCount() >= n; },
                                     timeoutMs);
    }
    // Column 0 of every row.
    std::vector<std::string> addresses() const {
        std::vector<std::string> rows;
        auto *model = m_window->deviceModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            rows.push_back(
                model->data(model->index(i, 0), Qt::DisplayRole).toString().toStdString());
        }
        return rows;
    }
    std::string selectedMac() const {
        const DdDeviceRecord *r = m_window->selectedDevice();
        return r != nullptr ? macText(r->macAddress).toStdString() : std::string();
    }
    int rowOf(const std::string &mac) const { return deviceRow(*m_window, mac); }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_sim;
    std::unique_ptr<lab::InNamespace> m_in;
    std::unique_ptr<RecordingDlg> m_window;
};

}  // namespace devscout::testing
