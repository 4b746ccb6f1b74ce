// The wizard library loaded at run time by its installed name, as netprep-host loads it, and
// the host program's exit codes and messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "drive.h"
#include "loader.h"

namespace {

using netprep::testing::whenWizardShows;

TEST(HostLoading, FindsTheLibraryByNameAndRunsTheWizard) {
    netprep::host::Library library;
    ASSERT_TRUE(library.load(netprep::host::kLibraryName)) << library.error();
    whenWizardShows([](QWizard &w) { w.reject(); });
    EXPECT_EQ(library.startNetprep(), 0);
}

TEST(HostLoading, MissingOrForeignLibraryIsReported) {
    netprep::host::Library missing;
    EXPECT_FALSE(missing.load("libnetprep-not-installed.so"));
    EXPECT_NE(missing.error().find("cannot load libnetprep-not-installed.so"), std::string::npos)
        << missing.error();

    netprep::host::Library foreign;
    EXPECT_FALSE(foreign.load("libc.so.6"));
    EXPECT_NE(foreign.error().find("is not the wizard library"), std::string::npos)
        << foreign.error();
}

struct HostRun {
    int exitCode;
    QString err;
};

HostRun runHost(const QString &program, const QStringList &args, const QString &fakeResult = {}) {
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!fakeResult.isEmpty()) {
        env.insert(QStringLiteral("NETPREP_FAKE_RESULT"), fakeResult);
    }
    host.setProcessEnvironment(env);
    host.start(program, args);
    if (!host.waitForFinished(20000)) {
        host.kill();
        host.waitForFinished();
        return {-1, QStringLiteral("timed out")};
    }
    return {host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1,
            QString::fromLocal8Bit(host.readAllStandardError())};
}

TEST(HostProgram, ExitsWithOneAndAClearMessageWhenTheLibraryIsMissing) {
    // A copy of the program in an empty directory: its run path finds no library there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("netprep-host"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NETPREP_HOST_PATH), copy));
    const HostRun run = runHost(copy, {});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("The setup wizard library could not be loaded")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("libnetprep.so"))) << run.err.toStdString();
}

TEST(HostProgram, ExitCodeFollowsTheWizardsResult) {
    const QStringList fake = {QStringLiteral("--library"), QStringLiteral(NETPREP_FAKE_PATH)};
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("1")).exitCode, 0);
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("0")).exitCode, 1);
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("2")).exitCode, 1);
}

}  // namespace
