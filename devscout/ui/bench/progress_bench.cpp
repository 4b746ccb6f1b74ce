// How soon the progress window ends after a device returns from its reboot, and what the wait
// costs in processor time. Builds a lab (devsim in its own namespace), reboots a simulated
// device with a downtime, runs the progress window offscreen and measures from the end of the
// downtime to the end of the window; then cancels waits for an absent device at different
// moments and measures until the window has closed and until its worker has ended (what a
// program exit waits for), and counts the threads while waiting. Needs root for the lab;
// prints why it skipped otherwise.
//
//   progress_bench [--rounds N] [--downtime MS]
#include <sys/resource.h>

#include <dirent.h>
#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dd/dd.h"
#include "devscout/ui/about_dlg.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/progress_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/templates.h"
#include "lab/lab.h"
#include "pui/messagebox.h"
#include "pui/module.h"

using namespace devscout;

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return static_cast<double>(us) / 1000.0;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 10;
    int downtimeMs = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--downtime") == 0) {
            downtimeMs = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    const std::string reason = lab::unavailableReason();
    if (!reason.empty()) {
        std::printf("progress_bench: skipped (%s)\n", reason.c_str());
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    devscout::registerTaskDialogResources(pui::appModule());
    int boxes = 0;
    pui::setMessageBoxHook([&boxes](const pui::MessageBoxRequest &) {
        ++boxes;
        return static_cast<int>(pui::kIdOk);
    });

    const char *password = "bench-secret";
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x01};
    const std::string devices = std::string(R"([{"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50",
        "mask": "255.255.255.0", "dhcp": 0, "modelName": "Hublink QX 16", "password": ")") +
                                password + R"(", "rebootDowntimeMs": )" +
                                std::to_string(downtimeMs) + "}]";
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--for", "600000"}, devices);
    lab::InNamespace inside(net.client());
    lab::requireLabNamespace();

    DdDeviceRecord record{};
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    if (ddQueryDevice(client, mac, &record) != 0) {
        std::printf("progress_bench: the simulated device did not answer\n");
        return 1;
    }
    std::vector<double> afterReturn;
    double cpuTotal = 0;
    double wallTotal = 0;
    for (int r = 0; r < rounds; ++r) {
        if (ddRebootDevice(client, mac, password) != 0) {
            std::printf("progress_bench: reboot refused\n");
            return 1;
        }
        const Clock::time_point back = Clock::now() + std::chrono::milliseconds(downtimeMs);
        // The main window opens the progress window a moment after the reboot; spreading that
        // moment over one query interval spreads the device's return over the query phases.
        std::this_thread::sleep_for(std::chrono::milliseconds((r * 97) % 250));
        CProgressDlg dlg(nullptr);
        dlg.setDevice(&record);
        dlg.setStatusText(QStringLiteral("Status: Rebooting the device"));
        const double cpuBefore = cpuMs();
        const Clock::time_point start = Clock::now();
        dlg.doModal();
        const Clock::time_point end = Clock::now();
        cpuTotal += cpuMs() - cpuBefore;
        wallTotal += msBetween(start, end);
        afterReturn.push_back(msBetween(back, end));
    }
    // Cancel at different moments of a wait for a device that is not there.
    DdDeviceRecord absent = record;
    absent.macAddress[5] = 0x99;
    std::vector<double> closed;
    std::vector<double> ended;
    int threadsBefore = threadCount();
    int threadsMax = 0;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point cancelledAt{};
        Clock::time_point closedAt{};
        {
            CProgressDlg dlg(nullptr);
            dlg.setDevice(&absent);
            dlg.setStatusText(QStringLiteral("Status: Rebooting the device"));
            QTimer::singleShot(100 + (r * 173) % 900, &dlg, [&] {
                threadsMax = std::max(threadsMax, threadCount());
                cancelledAt = Clock::now();
                dlg.controlAs<QPushButton>(pui::kIdCancel)->click();
            });
            dlg.doModal();
            closedAt = Clock::now();
        }
        closed.push_back(msBetween(cancelledAt, closedAt));
        ended.push_back(msBetween(cancelledAt, Clock::now()));
    }
    ddClose(client);
    std::sort(closed.begin(), closed.end());
    std::sort(ended.begin(), ended.end());
    std::sort(afterReturn.begin(), afterReturn.end());
    std::printf("progress window, %d rounds, downtime %d ms\n", rounds, downtimeMs);
    std::printf(
        "  ended after the device returned: median %.0f ms, slowest %.0f ms (goal: about "
        "500 ms median, 1 s slowest)\n",
        afterReturn[afterReturn.size() / 2], afterReturn.back());
    std::printf("  processor time while waiting: %.2f %% of one core\n",
                100.0 * cpuTotal / wallTotal);
    std::printf("  failure messages: %d\n", boxes);
    std::printf("cancel, %d rounds at different moments of the wait\n", rounds);
    std::printf("  window closed after cancel: median %.1f ms, slowest %.1f ms\n",
                closed[closed.size() / 2], closed.back());
    std::printf(
        "  worker ended (a program exit may follow): median %.1f ms, slowest %.1f ms "
        "(goal: 200 ms)\n",
        ended[ended.size() / 2], ended.back());
    std::printf("  threads while waiting: %d more than before (goal: the worker alone)\n",
                threadsMax - threadsBefore);
    const bool met = afterReturn[afterReturn.size() / 2] <= 500.0 && afterReturn.back() <= 1000.0 &&
                     ended.back() <= 200.0 && threadsMax - threadsBefore <= 1 && boxes == 0 &&
                     100.0 * cpuTotal / wallTotal < 1.0;
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    return met ? 0 : 1;
}
