// libnetprep.so through its public header, linked as a host program links it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

#include "drive.h"
#include "lab/gtest.h"
#include "lab/lab.h"
#include "netprep/netprep.h"

namespace {

using netprep::testing::byName;
using netprep::testing::walkToOutput;
using netprep::testing::whenWizardShows;

// On the progress page: waits (at most 20 s) for Finish to become enabled, takes the log's
// text, then clicks Finish, or cancels the wizard when Finish never became enabled. Returns
// whether it did.
bool finishWhenEnabled(QWizard &w, QString &log) {
    QAbstractButton *finish = w.button(QWizard::FinishButton);
    const bool enabled = QTest::qWaitFor([finish] { return finish->isEnabled(); }, 20000);
    if (auto *box = w.findChild<QPlainTextEdit *>()) {
        log = box->toPlainText();
    }
    if (enabled) {
        finish->click();
    } else {
        w.reject();
    }
    return enabled;
}

TEST(NetprepLibrary, StartNetprepReturnsZeroWhenCancelled) {
    std::unique_ptr<CNetprepEntry> entry = std::make_unique<CNetprepEntry>();
    CNetprepEntry copy(*entry);
    EXPECT_EQ(&(copy = *entry), &copy);

    QString title;
    QSize picture;
    whenWizardShows([&title, &picture](QWizard &w) {
        title = w.windowTitle();
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (!label->pixmap().isNull()) {
                picture = label->pixmap().size();
            }
        }
        w.reject();
    });
    EXPECT_EQ(entry->StartNetprep(), 0);
    EXPECT_EQ(title.toStdString(), "Vamu Lanyx Configuration (netprep)");
    EXPECT_EQ(picture, QSize(112, 224)) << "the first page's picture comes from the library";

    // Closing the window is no Finish either.
    whenWizardShows([](QWizard &w) { w.close(); });
    EXPECT_EQ(copy.StartNetprep(), 0);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// Reaching the output page starts the operation run, which serves BOOTP: only in a lab.
TEST(NetprepLibrary, StartNetprepReturnsOneAfterFinish) {
    LAB_SKIP_UNLESS_AVAILABLE();
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace inside(lab.client());
    CNetprepEntry entry;
    bool reached = false;
    whenWizardShows([&reached](QWizard &w) {
        reached = walkToOutput(w);
        QAbstractButton *finish = w.button(QWizard::FinishButton);
        if (!finish->isEnabled()) {
            // The unit would enable it by completing the exchange; nothing answers here.
            finish->setEnabled(true);
        }
        finish->click();
        if (w.isVisible()) {
            w.reject();
        }
    });
    EXPECT_EQ(entry.StartNetprep(), 1);
    EXPECT_TRUE(reached);
}

// The whole road a user takes: the shipped library's wizard stores IP settings in a simulated
// unit, which asks twice; the second request enables Finish, and StartNetprep returns 1.
TEST(NetprepLibrary, StoreRunsToFinishAgainstASimulatedUnit) {
    LAB_SKIP_UNLESS_AVAILABLE();
    lab::Lab lab(lab::Topology::OneAddress);
    lab::Process unit = lab.spawn(
        lab.sim(), {UNITSIM_PATH, "--mac", "02:5C:3A:21:CB:90", "-i", "s0", "--for", "30000"},
        lab::SpawnOptions{std::chrono::seconds(40), {}, false});
    lab::InNamespace inside(lab.client());
    CNetprepEntry entry;
    QString log;
    bool finishEnabled = false;
    whenWizardShows([&](QWizard &w) {
        ASSERT_TRUE(walkToOutput(w));
        finishEnabled = finishWhenEnabled(w, log);
    });
    EXPECT_EQ(entry.StartNetprep(), 1) << log.toStdString();
    EXPECT_TRUE(finishEnabled);
    for (const char *line :
         {"Starting Bootp Server...", "Bootp Server started.",
          "Please cycle the power on your Lanyx device.",
          "Received request from: 02:5C:3A:21:CB:90", "Saving IP settings...",
          "Successfully stored IP settings:", "IP address: 10.200.1.50", "Finished!"}) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line << "\n" << log.toStdString();
    }
}

// The address typed key by key, with an octet above 255, and taken on with Enter: the field's
// message corrects it to 255 and the simulated unit is given what the field shows.
TEST(NetprepLibrary, ATypedOctetAbove255ReachesTheUnitAsShownNeverWrapped) {
    LAB_SKIP_UNLESS_AVAILABLE();
    lab::Lab lab(lab::Topology::OneAddress);
    lab::Process unit = lab.spawn(
        lab.sim(), {UNITSIM_PATH, "--mac", "02:5C:3A:21:CB:90", "-i", "s0", "--for", "30000"},
        lab::SpawnOptions{std::chrono::seconds(40), {}, false});
    lab::InNamespace inside(lab.client());
    // The real message box, answered as a user does: Enter on it.
    std::vector<std::string> boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&boxes] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box->isVisible()) {
                boxes.push_back(box->text().toStdString());
                QTest::keyClick(box, Qt::Key_Return);
            }
        }
    });
    answer.start(20);
    CNetprepEntry entry;
    QString log;
    std::string shown;
    whenWizardShows([&](QWizard &w) {
        // A failed step ends the wizard: StartNetprep returns and the test reports it.
        struct RejectOnFailure {
            QWizard &w;
            ~RejectOnFailure() {
                if (::testing::Test::HasFatalFailure()) {
                    w.reject();
                }
            }
        } rejectOnFailure{w};
        ASSERT_TRUE(netprep::testing::waitForActive(w));
        w.next();
        const char *octets[] = {"21", "CB", "90"};
        for (int i = 0; i < 3; ++i) {
            auto *field = qobject_cast<QLineEdit *>(
                byName(w, QStringLiteral("Ethernet address, octet %1 of 6").arg(i + 4)));
            ASSERT_NE(field, nullptr);
            field->setText(QString::fromLatin1(octets[i]));
        }
        w.next();
        QWidget *address = byName(w, QStringLiteral("IP address"));
        ASSERT_NE(address, nullptr);
        const QList<QLineEdit *> fields = address->findChildren<QLineEdit *>();
        ASSERT_EQ(fields.size(), 4);
        QLineEdit *first = fields[0];
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(1, first->height() / 2));
        // After the box the wizard's window is active again (a desktop's window manager does
        // that; the offscreen platform needs to be asked).
        auto focused = [&w] {
            if (QApplication::focusWidget() == nullptr) {
                w.activateWindow();
                (void)netprep::testing::waitForActive(w);
            }
            return QApplication::focusWidget();
        };
        for (QChar c : QStringLiteral("10.200.1.300")) {
            QWidget *target = focused();
            ASSERT_NE(target, nullptr) << "no focus before " << QString(c).toStdString();
            QTest::keyClicks(target, QString(c));
        }
        QStringList parts;
        for (QLineEdit *f : fields) {
            parts << f->text();
        }
        shown = parts.join(QLatin1Char('.')).toStdString();
        QWidget *target = focused();
        ASSERT_NE(target, nullptr) << "no focus for Enter";
        QTest::keyClick(target, Qt::Key_Return);
        if (w.currentPage()->accessibleName() == QLatin1String("Select Network Interface")) {
            w.next();
        }
        ASSERT_EQ(w.currentPage()->accessibleName(), QLatin1String("Configuration Progress"));
        finishWhenEnabled(w, log);
    });
    EXPECT_EQ(entry.StartNetprep(), 1) << log.toStdString();
    answer.stop();
    EXPECT_EQ(shown, "10.200.1.255");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "300 is not a valid entry. Please specify a value between 0 and 255.");
    EXPECT_TRUE(log.contains(QStringLiteral("IP address: 10.200.1.255"))) << log.toStdString();
    unit.stop();
    const std::string received = unit.stdoutText();
    EXPECT_NE(received.find("\"yiaddr\":\"10.200.1.255\""), std::string::npos) << received;
    EXPECT_EQ(received.find("10.200.1.44"), std::string::npos) << received;
}

TEST(NetprepLibrary, ExportsOnlyTheEntryClass) {
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral("-C"), QStringLiteral(NETPREP_LIBRARY_PATH)});
    ASSERT_TRUE(nm.waitForFinished(10000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression allowed(QStringLiteral(
        R"(^\S+ [A-Za-z] (CNetprepEntry::|vtable for CNetprepEntry$|typeinfo for CNetprepEntry$|typeinfo name for CNetprepEntry$))"));
    int entryMembers = 0;
    for (const QString &line : lines) {
        EXPECT_TRUE(allowed.match(line).hasMatch()) << "exported: " << line.toStdString();
        entryMembers += line.contains(QStringLiteral("CNetprepEntry::StartNetprep()")) ? 1 : 0;
    }
    EXPECT_EQ(entryMembers, 1);
}

}  // namespace
