// A main for tests that use the wizard library as another program does: a QApplication on the
// offscreen platform and nothing of the project's widget layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    // CTest runs these tests on the offscreen platform; CORVANE_TEST_PLATFORM picks another one
    // (scripts/test-wayland: wayland), for this process and the programs it starts.
    if (!qEnvironmentVariableIsEmpty("CORVANE_TEST_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("CORVANE_TEST_PLATFORM"));
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Qt 6.4's wayland platform can deadlock while the application object is destroyed (the
    // display's destructor waits for its event thread, which waits in wl_display_read_events):
    // about one test process in 300 hung there. The results are out; end without it.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        runtime.remove();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
