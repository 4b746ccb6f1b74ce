// The wizard on a computer with one and with two IPv4 addresses: the real interface list of a
// lab namespace decides whether the network-interface page is there; and the wizard running a
// reset against the unit simulator in the lab.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "netprep/protocol/reset.h"
#include "pui/ipaddress.h"

#include "lab/gtest.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/testing.h"

namespace {

using netprep::CNetprepWizard;

// Runs the real wizard inside lab network namespaces, where the topology fixes which addresses it
// finds. Two tests check how one or two addresses shape the page list and the host address; the
// third drives a reboot by mouse and keyboard against a simulator process and cancels it midway.
// Each test enters the client namespace before it constructs the wizard, because the page list and
// m_hostAddress are already settled when the constructor returns.
class WizardLabTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        LAB_SKIP_UNLESS_AVAILABLE();
    }
};

TEST_F(WizardLabTest, TwoAddressesGiveFivePagesWithOneItemEach) {
    lab::Lab lab(lab::Topology::TwoAddressesOneLink);
    lab::InNamespace inside(lab.client());
    CNetprepWizard wizard(netprep::IDS_CAPTION);
    EXPECT_EQ(wizard.pageIds().size(), 5);
    ASSERT_NE(wizard.nicPage(), nullptr);
    EXPECT_EQ(wizard.page(wizard.pageIds().at(3)), wizard.nicPage());
    // m_hostAddress is in host byte order: 0x0A is 10, 0xC8 is 200, then 1 and 1.
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80101u);  // 10.200.1.1, the first address

    wizard.show();
    wizard.nicPage()->activate();
    QTreeWidget *list = wizard.nicPage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Network Interface #1 (10.200.1.1)");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Network Interface #2 (10.200.1.2)");
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(0)->setSelected(false);
    EXPECT_TRUE(wizard.nicPage()->onWizardNext());
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80102u);
}

TEST_F(WizardLabTest, OneAddressGivesFourPages) {
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace inside(lab.client());
    CNetprepWizard wizard(netprep::IDS_CAPTION);
    EXPECT_EQ(wizard.pageIds().size(), 4);
    // With a single address nicPage() is null, so callers must test it before use; the host
    // address is set all the same.
    EXPECT_EQ(wizard.nicPage(), nullptr);
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80101u);
}

// Reboot with a unit that trickles 65,535 bytes of inquiry data: while the exchange runs the
// wizard handles its events (a posted one comes through at once, the window repaints), and
// Cancel closes it at once and ends the exchange.
TEST_F(WizardLabTest, WizardAnswersDuringTheResetAndCancelEndsIt) {
    using namespace std::chrono_literals;
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = lab.spawn(lab.sim(),
                          {UNITSIM_PATH, "--reset-server", "--inquiry-bytes", "65535",
                           "--trickle-ms", "4500", "--for", "30000"},
                          lab::SpawnOptions{std::chrono::milliseconds(40000), {}, false});
    // Polls the simulator's output for up to 10 seconds (1000 times 10 ms), so that the reset does
    // not try to connect before the unit listens.
    for (int i = 0; i < 1000 && unit.stdoutText().find("listening") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    lab::InNamespace inside(lab.client());
    CNetprepWizard wizard(netprep::IDS_CAPTION);
    wizard.show();
    // Keyboard focus needs an active window: without one, QApplication::focusWidget() below would
    // be null and the typed octets would have no target.
    QApplication::setActiveWindow(&wizard);
    QCoreApplication::processEvents();
    auto click = [](QAbstractButton *b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    QAbstractButton *reboot = wizard.selectOpPage()->radio(netprep::OP_REBOOT);
    reboot->setFocus();
    QTest::keyClick(reboot, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_TRUE(wizard.selectOpPage()->radio(netprep::OP_REBOOT)->isChecked());
    click(wizard.button(QWizard::NextButton));
    ASSERT_EQ(wizard.m_nOperation, netprep::OP_REBOOT);
    ASSERT_EQ(wizard.currentPage(), wizard.macPage());
    for (int i = 3; i < 6; ++i) {
        QTest::keyClicks(wizard.macPage()->field(i), i == 3 ? "00" : i == 4 ? "00" : "01");
    }
    click(wizard.button(QWizard::NextButton));
    ASSERT_EQ(wizard.currentPage(), wizard.ipPage());
    pui::IpAddressEdit *address = wizard.ipPage()->unitAddress();
    address->setFieldFocus(0);
    for (const char *octet : {"10", "200", "1", "100"}) {
        QTest::keyClicks(QApplication::focusWidget(), octet);
        // A period moves on from a field that is not yet full, here after 10 and 1. Three digits
        // fill a field and the focus moves by itself, so 200 gets no period, and 100 is the last
        // octet. The focus widget is asked for anew before each key for this reason.
        if (std::string(octet) != "100" && std::string(octet) != "200") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Period);
        }
    }
    click(wizard.button(QWizard::NextButton));
    ASSERT_EQ(wizard.currentPage(), wizard.outputPage());
    // Unlike m_hostAddress, m_unitAddress is kept in network byte order, hence the htonl;
    // 0x0AC80164 is 10.200.1.100.
    ASSERT_EQ(wizard.m_unitAddress, htonl(0x0AC80164u));
    ASSERT_TRUE(netprep::UnitResetRunning())
        << wizard.outputPage()->progressBox()->toPlainText().toStdString() << unit.stdoutText();

    // The exchange is under way; events still come through at once.
    std::this_thread::sleep_for(300ms);
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    const auto posted = std::chrono::steady_clock::now();
    // The 2 seconds only keep a blocked wizard from hanging the test; the limit that counts is the
    // 200 ms checked after the loop.
    while (!handled && std::chrono::steady_clock::now() - posted < 2s) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(handled);
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 200ms);
    // The exchange must still be running here, otherwise the event might have come through only
    // because the reset was over.
    EXPECT_TRUE(netprep::UnitResetRunning());
    EXPECT_EQ(wizard.outputPage()->progressBox()->toPlainText().trimmed(), "Starting reset...");

    const auto cancel = std::chrono::steady_clock::now();
    click(wizard.button(QWizard::CancelButton));
    // The time covers the click and the event handling after it, so a Cancel that waited for the
    // rest of the inquiry data would show up here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancel, 500ms);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(netprep::UnitResetRunning());
    // The simulator is a separate process and reports a little later, so its output gets up to 3
    // seconds. Its message shows that Cancel really dropped the connection during the transfer and
    // did not merely hide the window.
    for (int i = 0; i < 300 && unit.stdoutText().find("\"reset\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(std::string::npos, unit.stdoutText().find("peer left during the inquiry data"))
        << unit.stdoutText();
}

}  // namespace
