// Support for widget tests: a QApplication on the offscreen platform, a temporary per-user
// configuration directory, and hooks that make the desktop shell, program start-up and message
// boxes fail the test unless a test installs its own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

namespace pui::testing {

// Runs the event loop until done() is true or timeoutMs passed; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);
// Runs the event loop for ms milliseconds.
void spin(int ms);
// Waits until w's window is exposed and the application's active window (at most timeoutMs);
// returns whether it is.
// QTest::qWaitForWindowActive waits only for the exposure where a program cannot activate its
// own window (Wayland): there the compositor activates it, a round trip after it is shown.
bool waitForActive(QWidget *w, int timeoutMs = 5000);
// Moves the pointer to pos in w (default: its centre) the way the windowing system reports a
// move: to w's window, which passes it to the widget under the pointer or the one holding the
// capture. QTest::mouseMove on a widget moves the cursor instead (QCursor::setPos), which a
// Wayland client cannot do.
void movePointer(QWidget *w, QPoint pos = QPoint());
// Threads of this process, without Qt's global pool: its threads draw large images in parallel
// whenever painting needs it (on Wayland at other moments than offscreen) and stay idle for 30 s,
// so they come and go independently of what a test counts.
int threadCount();

// Base fixture: starts every test with an empty registry hive and fails a test that leaves
// top-level windows behind.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace pui::testing
