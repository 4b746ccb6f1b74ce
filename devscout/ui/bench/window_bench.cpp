// The main window against a burst of simulated devices: the real window on the offscreen
// platform, libdd.so searching a lab network where devsim answers as N devices.
//
//   sudo build/release/devscout/ui/bench/window_bench [--count N] [--rounds R]
//
// Prints, per round: the time from the start of the search and from the first listed row to
// the last row listed (all N, sorted), the longest pause of the event loop meanwhile (a 5 ms
// timer's largest gap), then the time from making the window to its first paint and the CPU
// the idle process uses while its search keeps running with nothing arriving.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "devscout/ui/discovery_app.h"
#include "devscout/ui/discovery_dlg.h"
#include "lab/lab.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class FirstPaint : public QObject {
public:
    qint64 at = -1;
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && at < 0) {
            at = clock->nsecsElapsed();
        }
        return false;
    }
};

bool sorted(devscout::DeviceListModel &model) {
    for (int i = 1; i < model.deviceCount(); ++i) {
        if (devscout::compareDevices(
                model.record(i - 1), model.record(i),
                devscout::sortParameter(model.sortColumn(), model.sortAscending())) >= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int count = 10000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::printf("window_bench skipped: %s\n", why.c_str());
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer appClock;
    appClock.start();
    QApplication app(argc, argv);
    devscout::registerProgramResources();
    // Start-up = the application object and resources plus the window to its first paint (the
    // lab is built in between and not counted).
    const double appMs = double(appClock.nsecsElapsed()) / 1e6;

    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", std::to_string(count)});
    lab::InNamespace in(net.client());

    QElapsedTimer clock;
    clock.start();
    FirstPaint paint;
    paint.clock = &clock;
    devscout::CDiscoveryDlg window;
    window.installEventFilter(&paint);
    window.create();
    while (paint.at < 0 && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double startupMs = appMs + double(paint.at) / 1e6;

    devscout::DeviceListModel &model = *window.deviceModel();
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            window.RefreshView();
        }
        QElapsedTimer search;
        search.start();
        qint64 firstRow = -1;
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = search.nsecsElapsed();
            if (firstRow >= 0) {
                longestGap = std::max(longestGap, now - lastTick);
            }
            lastTick = now;
        });
        ticker.start();
        while (model.deviceCount() < count && search.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (firstRow < 0 && model.deviceCount() > 0) {
                firstRow = search.nsecsElapsed();
            }
        }
        // Let the batch that listed the last row finish (details, links, status bar).
        QCoreApplication::processEvents();
        const qint64 done = search.nsecsElapsed();
        ticker.stop();
        const bool ok = model.deviceCount() == count && sorted(model) &&
                        window.statusPaneText(0) == QStringLiteral(" %1 devices").arg(count);
        failures += ok ? 0 : 1;
        std::printf(
            "round %d: %d of %d rows%s; search start to last row %.1f ms, first row to "
            "last row %.1f ms, longest event-loop pause %.1f ms\n",
            round + 1, model.deviceCount(), count, ok ? " sorted" : " INCOMPLETE",
            double(done) / 1e6, double(done - std::max<qint64>(firstRow, 0)) / 1e6,
            double(longestGap) / 1e6);
    }

    // Idle: the search keeps running, nothing arrives.
    const double cpu0 = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double idleShare = (cpuSeconds() - cpu0) / (double(idle.nsecsElapsed()) / 1e9) * 100.0;
    std::printf(
        "start-up to first paint %.1f ms; idle with the search running: %.2f %% of one "
        "core\n",
        startupMs, idleShare);
    window.shutDown();
    return failures == 0 ? 0 : 1;
}
