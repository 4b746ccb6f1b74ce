// libnetprep.so through its public header, linked as a host program links it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include "drive.h"
#include "lab/gtest.h"
#include "netprep/netprep.h"

namespace {

using netprep::testing::walkToOutput;
using netprep::testing::whenWizardShows;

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
