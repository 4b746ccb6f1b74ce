#include <dirent.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pui/app_exit.h"
#include "pui/messagebox.h"
#include "pui/process.h"
#include "pui/registry.h"
#include "pui/shell.h"
#include "pui/testing.h"

namespace pui::testing {

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool waitForActive(QWidget *w, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    if (!QTest::qWaitForWindowExposed(w, timeoutMs)) {
        return false;
    }
    const int left = std::max(1, timeoutMs - static_cast<int>(timer.elapsed()));
    // QWidget::isActiveWindow() also asks the platform window, which on Wayland knows of the
    // activation before the application has handled it (and moved the focus into the window).
    return waitFor([w] { return QApplication::activeWindow() == w->window(); }, left);
}

void movePointer(QWidget *w, QPoint pos) {
    if (pos.isNull()) {
        pos = w->rect().center();
    }
    QWidget *top = w->window();
    // Qt drops a move to the position it last saw the pointer at, so a window shown under a
    // pointer left there by an earlier test (or step) would never see it enter. A step to the
    // next pixel inside w first makes the move to pos always arrive, as a person's would.
    const QPoint beside = pos + QPoint(pos.x() + 1 < w->width() ? 1 : -1, 0);
    QTest::mouseMove(top->windowHandle(), w->mapTo(top, beside));
    QTest::mouseMove(top->windowHandle(), w->mapTo(top, pos));
}

int threadCount() {
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name != "Thread (pooled)" ? 1 : 0;
        }
        closedir(dir);
    }
    return n;
}

void WidgetTest::SetUp() {
    std::error_code ec;
    std::filesystem::remove(pui::registry::hivePath(), ec);
}

void WidgetTest::TearDown() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList leaked;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        leaked << QString::fromLatin1(w->metaObject()->className()) + " \"" + w->windowTitle() +
                      "\"";
    }
    EXPECT_TRUE(leaked.isEmpty()) << "top-level windows left behind: "
                                  << leaked.join(", ").toStdString();
}

}  // namespace pui::testing

int main(int argc, char **argv) {
    // CTest runs these tests on the offscreen platform; CORVANE_TEST_PLATFORM picks another one
    // (scripts/test-wayland: wayland), for this process and the programs it starts.
    if (!qEnvironmentVariableIsEmpty("CORVANE_TEST_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("CORVANE_TEST_PLATFORM"));
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path() + "/config"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(config.path()));
    QDir().mkpath(config.path() + "/config");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);

    // Nothing reaches the desktop from a test unless the test asks for it.
    pui::setShellOpenHook([](const QUrl &url) {
        ADD_FAILURE() << "unexpected shell open: " << url.toString().toStdString();
        return false;
    });
    pui::setProgramRunner([](const std::vector<std::string> &args) {
        ADD_FAILURE() << "unexpected program start: " << (args.empty() ? "" : args.front());
        return false;
    });
    pui::setMessageBoxHook([](const pui::MessageBoxRequest &request) {
        ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
        return static_cast<int>(pui::kIdCancel);
    });
    const int result = RUN_ALL_TESTS();
    // On Wayland the process ends without the application's destructor (pui/app_exit.h), and
    // with it this directory's.
    config.remove();
    return pui::finishApplication(result);
}
