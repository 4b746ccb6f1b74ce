// A main for tests that use the wizard library as another program does: a QApplication on the
// offscreen platform and nothing of the project's widget layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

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
    return RUN_ALL_TESTS();
}
