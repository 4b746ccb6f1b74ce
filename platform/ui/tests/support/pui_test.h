// Support for widget tests: a QApplication on the offscreen platform, a temporary per-user
// configuration directory, and hooks that make the desktop shell, program start-up and message
// boxes fail the test unless a test installs its own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <functional>

namespace pui::testing {

// Runs the event loop until done() is true or timeoutMs passed; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);
// Runs the event loop for ms milliseconds.
void spin(int ms);

// Base fixture: starts every test with an empty registry hive and fails a test that leaves
// top-level windows behind.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace pui::testing
