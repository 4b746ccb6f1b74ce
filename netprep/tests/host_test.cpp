// The wizard library loaded at run time by its installed name, as netprep-host loads it, and
// the host program's exit codes and messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "drive.h"
#include "netprep/host/loader.h"

namespace {

// Root of the machine, not root of a user namespace (scripts/test-wayland runs the GUI tests as
// root of one): only that root can give a file a capability that counts and switch to nobody.
bool machineRoot() {
    if (geteuid() != 0) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    return map >> inside >> outside >> count && inside == 0 && outside == 0 &&
           count == 4294967295UL;
}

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

// Run from a terminal without a display (ssh, a console): --help answers, anything else ends
// with one line that names netprep-cli, instead of Qt aborting the process.
TEST(HostProgram, WithoutADisplayAnswersHelpAndNamesNetprepCli) {
    struct Case {
        QStringList args;
        int exitCode;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "--library <path>", ""},
        {{}, 1, "", "no graphical display"},
        {{QStringLiteral("--library"), QStringLiteral(NETPREP_FAKE_PATH)},
         1,
         "",
         "use netprep-cli"},
        {{QStringLiteral("--no-such-option")}, 1, "", "Unknown option 'no-such-option'"},
    };
    for (const Case &c : cases) {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(QString::fromLatin1(name));
        }
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(NETPREP_HOST_PATH), c.args);
        ASSERT_TRUE(host.waitForFinished(20000)) << c.args.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(host.readAllStandardError());
        const std::string what = c.args.join(' ').toStdString() + ": " + err.toStdString();
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(host.exitCode(), c.exitCode) << what;
        EXPECT_TRUE(out.contains(QString::fromLatin1(c.out))) << what << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromLatin1(c.err))) << what;
    }
}

TEST(HostProgram, ExitCodeFollowsTheWizardsResult) {
    const QStringList fake = {QStringLiteral("--library"), QStringLiteral(NETPREP_FAKE_PATH)};
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("1")).exitCode, 0);
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("0")).exitCode, 1);
    EXPECT_EQ(runHost(QStringLiteral(NETPREP_HOST_PATH), fake, QStringLiteral("2")).exitCode, 1);
}

// netprep-host run by a normal user with the capability the package grants (a copy of the
// build's program given cap_net_bind_service, run as nobody): the kernel marks the process a
// secure execution, and the program must neither load --library's file nor keep the Qt
// variables that load code. The same copy without the capability loads the file (the control).
TEST(HostProgram, WithTheCapabilityIgnoresLibraryAndQtPluginVariables) {
    if (!machineRoot() || QStandardPaths::findExecutable(QStringLiteral("setcap")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
        GTEST_SKIP() << "needs root of the machine (not of a user namespace), setcap and runuser "
                        "to run the program with a capability as another user";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::ExeGroup);
    const QString host = dir.filePath(QStringLiteral("netprep-host"));
    const QString fake = dir.filePath(QStringLiteral("libfake.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NETPREP_HOST_PATH), host));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NETPREP_FAKE_PATH), fake));
    auto runAsNobody = [&] {
        QProcess p;
        p.start(
            QStringLiteral("runuser"),
            {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
             QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("PATH=/usr/bin:/bin"),
             QStringLiteral("HOME=/nonexistent"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
             QStringLiteral("NETPREP_FAKE_RESULT=1"),
             QStringLiteral("QT_PLUGIN_PATH=") + dir.path(),
             QStringLiteral("QT_STYLE_OVERRIDE=fusion"), host, QStringLiteral("--library"), fake});
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return HostRun{-1, QStringLiteral("timed out")};
        }
        return HostRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                       QString::fromLocal8Bit(p.readAllStandardError())};
    };

    const HostRun plain = runAsNobody();
    EXPECT_EQ(plain.exitCode, 0) << "without the capability --library is honoured: "
                                 << plain.err.toStdString();

    ASSERT_EQ(QProcess::execute(QStringLiteral("setcap"),
                                {QStringLiteral("cap_net_bind_service=ep"), host}),
              0);
    const HostRun raised = runAsNobody();
    EXPECT_NE(raised.exitCode, 0) << "the file given with --library was loaded";
    EXPECT_TRUE(raised.err.contains(QStringLiteral("--library is ignored")))
        << raised.err.toStdString();
    EXPECT_TRUE(
        raised.err.contains(QStringLiteral("are ignored: QT_PLUGIN_PATH, QT_STYLE_OVERRIDE")))
        << raised.err.toStdString();
}

}  // namespace
