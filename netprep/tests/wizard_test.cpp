// The setup wizard on the offscreen platform: page flow, the pages' checks and messages, the
// progress box, help, and the modal run's result.
#include <arpa/inet.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "netprep/wizard/help.h"
#include "netprep/wizard/host_address.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pcore/netif.h"
#include "pcore/window.h"
#include "pui/ipaddress.h"
#include "pui/messagebox.h"
#include "pui/shell.h"
#include "pui/testing.h"

namespace {

using netprep::CNetprepWizard;

// Parameters print as short names (test listings and failures show them): letters, digits, '_'.
std::string caseName(std::string text) {
    // The loop works on the by-value copy, so the caller's text stays as it was. "XY" comes back
    // unchanged and "blank address" becomes "blank_address".
    for (char &c : text) {
        // The cast matters where char is signed: isalnum is undefined for a negative argument
        // other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return text;
}

// Gives the word used when a parameter is printed. A number outside the five operations yields
// "Unknown", so a failure can still be printed.
const char *operationName(int operation) {
    switch (operation) {
        case netprep::OP_STORE:
            return "Store";
        case netprep::OP_ERASE:
            return "Erase";
        case netprep::OP_CHANGE:
            return "Change";
        case netprep::OP_FIRMWARE:
            return "Firmware";
        case netprep::OP_REBOOT:
            return "Reboot";
        default:
            return "Unknown";
    }
}

// Both constants are in host byte order, one byte per octet: 0xC0 is 192, 0xA8 is 168, then 1 and
// 5. The sheet's m_hostAddress is compared with them directly, while m_unitAddress, m_subnetMask
// and m_gateway are compared with htonl values. Mixing the two orders makes a check fail on a
// little-endian machine.
constexpr std::uint32_t k192_168_1_5 = 0xC0A80105u;
constexpr std::uint32_t k10_0_0_7 = 0x0A000007u;

// Turns Qt text into std::string, so that a failed comparison prints readable text.
std::string str(const QString &s) {
    return s.toStdString();
}

// A wizard over a chosen list of local addresses, shown and active, with message boxes, the
// file dialog and the desktop's help handler answered by the test.
class WizardTest : public pui::testing::WidgetTest {
protected:
    // Each setter hands back what was installed before, and that is kept for TearDown to put back.
    // Without this the lambdas, which capture this, would outlive the fixture and be called on a
    // dead object.
    void SetUp() override {
        WidgetTest::SetUp();
        // The lambda reads the addresses member when the wizard asks, not now. A test can
        // therefore change the list in its own body, as long as it does so before open().
        previousAddresses = netprep::setAddressSourceForTesting([this] {
            std::vector<std::uint32_t> list;
            for (std::uint32_t a : addresses) {
                // The source has to deliver network byte order, as the real interface list does;
                // the tests write their addresses in host order.
                list.push_back(htonl(a));
            }
            return list;
        });
        // The box is answered with OK at once and its request kept. A real box would wait for a
        // user and block the test.
        previousBox = pui::setMessageBoxHook([this](const pui::MessageBoxRequest &request) {
            boxes.push_back(request);
            return static_cast<int>(pui::kIdOk);
        });
        // The run is recorded, never started: it would serve BOOTP on this machine's network.
        previousHooks = netprep::setOperationHooksForTesting(
            {[this](netprep::Sheet &sheet) {
                 // The values are copied out of the sheet at the moment the run starts, so later
                 // changes to the sheet do not alter what a test compares.
                 runs.push_back({sheet.operation(), sheet.unitAddress(), sheet.hostAddress(),
                                 sheet.firmwareFile()});
             },
             [this](netprep::Sheet &) { ++finishes; }, [this](netprep::Sheet &) { ++abandons; }});
        previousChooser = netprep::setFirmwareFileChooser(
            [this](QWidget *, const QString &, const QString &filter) {
                // The filter is recorded even when the answer is a cancelled dialog, so the size
                // of chooserFilters counts how often the dialog was asked for.
                chooserFilters.push_back(filter);
                return chosenFile;
            });
    }
    void TearDown() override {
        // The wizard goes first, while the test's hooks are still in place. Destroyed later, it
        // could reach the restored real hooks on its way out.
        wizard.reset();
        netprep::setAddressSourceForTesting(std::move(previousAddresses));
        pui::setMessageBoxHook(std::move(previousBox));
        netprep::setFirmwareFileChooser(std::move(previousChooser));
        netprep::setOperationHooksForTesting(std::move(previousHooks));
        netprep::setHelpFilePathForTesting(QString());
        WidgetTest::TearDown();
    }

    CNetprepWizard &open() {
        // The page count depends on the address list, so addresses has to be set before this call.
        // Assigning over an existing wizard destroys the old one only after the new one is built;
        // the test that needs the other order resets it first.
        wizard = std::make_unique<CNetprepWizard>(netprep::IDS_CAPTION);
        wizard->show();
        // Keyboard focus needs an active window: before that, focusWidget() may be null and
        // hasFocus() false, and the tests that type keys would have no target.
        EXPECT_TRUE(pui::testing::waitForActive(wizard.get()));
        return *wizard;
    }
    QWidget *current() const { return wizard->currentPage(); }
    QAbstractButton *button(QWizard::WizardButton which) const { return wizard->button(which); }
    void next() {
        // Goes through the wizard's own next(), so the page's check runs and may refuse. The
        // caller has to look at current() to learn whether the page changed. Pending events are
        // handled before returning, so work posted by the page change is done by then.
        wizard->next();
        QCoreApplication::processEvents();
    }
    void selectOperation(int op) {
        // The radio index and the operation number are the same value, which is why op can be
        // passed straight through. The firmware operation also asks for a file on leaving the
        // page, so chosenFile decides whether next() succeeds.
        wizard->selectOpPage()->setSelectedIndex(op);
        next();
    }
    void typeMac(const QString &a, const QString &b, const QString &c) {
        // Fields 0 to 2 hold the fixed prefix, so the three typed octets go to fields 3 to 5. The
        // text is set whole and no focus moves, unlike keys sent with type().
        netprep::CMacAddress *mac = wizard->macPage();
        mac->field(3)->setText(a);
        mac->field(4)->setText(b);
        mac->field(5)->setText(c);
    }
    // From the first page to the IP page with a valid MAC address.
    void toIpPage(int op) {
        // The wizard must be on its first page, since the steps are counted from there. The ASSERT
        // at the end leaves only this helper: the calling test runs on after a failure here.
        selectOperation(op);
        typeMac("21", "CB", "90");
        next();
        ASSERT_EQ(current(), wizard->ipPage());
    }
    // Each key goes to the widget that has the focus when it is typed.
    static void type(const QString &keys) {
        // The focus is looked up again for each character because typing moves it: a full MAC
        // octet or a dot in an address sends the rest to the next field. Sending the whole string
        // to one widget would miss that.
        for (QChar c : keys) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
        }
    }

    // One address by default, which gives the wizard four pages. Two addresses add the
    // network-interface page.
    std::vector<std::uint32_t> addresses{k192_168_1_5};
    std::unique_ptr<CNetprepWizard> wizard;
    std::vector<pui::MessageBoxRequest> boxes;
    std::vector<QString> chooserFilters;
    // No value stands for a cancelled dialog; a value is the path the user picked.
    std::optional<QString> chosenFile = QStringLiteral("/tmp/unit.prm");
    // What the sheet offered when a run started. unitAddress is in network byte order and
    // hostAddress in host order, as the sheet holds them.
    struct Run {
        int operation;
        std::uint32_t unitAddress;
        std::uint32_t hostAddress;
        std::string firmwareFile;
    };
    std::vector<Run> runs;
    // The counters add up over the whole test, also across several wizards, so later checks in a
    // test compare running totals.
    int finishes = 0;
    int abandons = 0;

private:
    // What was installed before SetUp, moved back in TearDown.
    netprep::AddressSource previousAddresses;
    pui::MessageBoxHook previousBox;
    netprep::FirmwareFileChooser previousChooser;
    netprep::OperationHooks previousHooks;
};

// --- page flow ---------------------------------------------------------------------------

struct FlowCase {
    // One walk through the wizard: the operation chosen, the title the IP page must then have, and
    // how many local addresses there are. The test tells two addresses from any other count, so
    // only 1 and 2 make sense here.
    int operation;
    const char *ipTitle;
    int addressCount;
};
// GoogleTest finds this overload by the argument's type and uses it in place of a byte dump. The
// first case prints as "Store_1_address".
void PrintTo(const FlowCase &c, std::ostream *os) {
    *os << operationName(c.operation) << '_' << c.addressCount
        << (c.addressCount == 1 ? "_address" : "_addresses");
}

// Joins the fixture's hooks with a parameter. SetUp runs anew for each case, so no recorded run or
// box carries over.
class WizardFlowTest : public WizardTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(WizardFlowTest, PagesInOrderWithTheirButtonsAndTheSheetFilled) {
    const FlowCase c = GetParam();
    // Has to come before open(), which builds the pages from this list.
    if (c.addressCount == 2) {
        addresses = {k192_168_1_5, k10_0_0_7};
    }
    chosenFile = QStringLiteral("/srv/firmware/lanyx-2.1.prm");
    open();
    EXPECT_EQ(wizard->pageIds().size(), c.addressCount == 2 ? 5 : 4);
    // The first page shows Store while the sheet still says Erase. The page's choice reaches the
    // sheet only when the page is left, which is checked after selectOperation().
    EXPECT_EQ(wizard->m_nOperation, netprep::OP_ERASE) << "the sheet starts with Erase";
    EXPECT_EQ(wizard->m_hostAddress, k192_168_1_5);

    EXPECT_EQ(current(), wizard->selectOpPage());
    EXPECT_EQ(str(wizard->windowTitle()), "Vamu Lanyx Configuration (netprep)");
    EXPECT_FALSE(button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(button(QWizard::FinishButton)->isVisible());

    selectOperation(c.operation);
    ASSERT_EQ(current(), wizard->macPage());
    EXPECT_EQ(wizard->m_nOperation, c.operation);
    EXPECT_EQ(str(wizard->windowTitle()), "Enter MAC Address");
    EXPECT_TRUE(button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(button(QWizard::NextButton)->isEnabled());

    // Lower-case on purpose: the sheet must still end up with the byte 0xCB.
    typeMac("21", "cb", "90");
    next();
    ASSERT_EQ(current(), wizard->ipPage());
    EXPECT_EQ(str(wizard->windowTitle()), c.ipTitle);
    EXPECT_TRUE(button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(button(QWizard::NextButton)->isEnabled());
    netprep::CIpAddress *ip = wizard->ipPage();
    const bool maskShown = c.operation != netprep::OP_ERASE && c.operation != netprep::OP_REBOOT;
    ip->unitAddress()->setAddress(10, 1, 2, 3);
    if (maskShown) {
        ip->subnetMask()->setAddress(255, 255, 255, 0);
        ip->gateway()->setAddress(10, 1, 2, 254);
    }
    next();

    if (c.addressCount == 2) {
        ASSERT_EQ(current(), wizard->nicPage());
        EXPECT_EQ(str(wizard->windowTitle()), "Select Network Interface");
        EXPECT_TRUE(button(QWizard::BackButton)->isEnabled());
        QTreeWidget *list = wizard->nicPage()->list();
        // The first item is preselected. Moving the selection to the second one shows that the
        // host address follows the choice and is not simply the first in the list.
        list->topLevelItem(0)->setSelected(false);
        list->topLevelItem(1)->setSelected(true);
        next();
        EXPECT_EQ(wizard->m_hostAddress, k10_0_0_7);
    }
    ASSERT_EQ(current(), wizard->outputPage());
    EXPECT_EQ(str(wizard->windowTitle()), "Configuration Progress");
    EXPECT_TRUE(wizard->operationStarted());
    // Fatal, since runs[0] is read next. Exactly one run also shows that entering the page does
    // not start it twice.
    ASSERT_EQ(runs.size(), 1u) << "the run starts when the output page becomes active";
    EXPECT_EQ(runs[0].operation, c.operation);
    EXPECT_EQ(runs[0].unitAddress, htonl(0x0A010203u));
    EXPECT_EQ(runs[0].hostAddress, c.addressCount == 2 ? k10_0_0_7 : k192_168_1_5);
    // The run gets the bare file name, without the directory. For the other operations it is
    // empty, although the chooser would have had an answer ready.
    EXPECT_EQ(runs[0].firmwareFile, c.operation == netprep::OP_FIRMWARE ? "lanyx-2.1.prm" : "");
    EXPECT_TRUE(button(QWizard::FinishButton)->isVisible());
    // Finish is in sight but greyed while the run goes on; Cancel stays usable so that the user
    // can break off.
    EXPECT_FALSE(button(QWizard::FinishButton)->isEnabled());
    EXPECT_FALSE(button(QWizard::BackButton)->isVisible());
    EXPECT_FALSE(button(QWizard::NextButton)->isVisible());
    EXPECT_TRUE(button(QWizard::CancelButton)->isEnabled());
    EXPECT_TRUE(boxes.empty());

    EXPECT_EQ(wizard->m_nOperation, c.operation);
    EXPECT_EQ(wizard->m_unitMac, (std::array<std::uint8_t, 6>{0x02, 0x5C, 0x3A, 0x21, 0xCB, 0x90}));
    EXPECT_EQ(wizard->m_unitAddress, htonl(0x0A010203u));
    EXPECT_EQ(wizard->m_subnetMask, htonl(maskShown ? 0xFFFFFF00u : 0xFFFF0000u));
    EXPECT_EQ(wizard->m_gateway, htonl(maskShown ? 0x0A0102FEu : 0u));
    if (c.operation == netprep::OP_FIRMWARE) {
        EXPECT_EQ(str(wizard->m_strFirmwarePath), "/srv/firmware/lanyx-2.1.prm");
        EXPECT_EQ(str(wizard->m_strFirmwareFile), "lanyx-2.1.prm");
        // The dialog comes up once, on leaving the first page, and not again on the later pages.
        EXPECT_EQ(chooserFilters.size(), 1u);
    } else {
        EXPECT_TRUE(wizard->m_strFirmwarePath.isEmpty());
        EXPECT_TRUE(chooserFilters.empty());
    }
}

// All five operations run with one address. Two of them run again with two addresses, so the extra
// page is tried both with and without a firmware file.
INSTANTIATE_TEST_SUITE_P(Operations, WizardFlowTest,
                         ::testing::Values(FlowCase{netprep::OP_STORE, "Assign IP Settings", 1},
                                           FlowCase{netprep::OP_ERASE, "Erase IP Settings", 1},
                                           FlowCase{netprep::OP_CHANGE, "Change IP Settings", 1},
                                           FlowCase{netprep::OP_FIRMWARE, "Enter IP Address", 1},
                                           FlowCase{netprep::OP_REBOOT, "Enter IP Address", 1},
                                           FlowCase{netprep::OP_STORE, "Assign IP Settings", 2},
                                           FlowCase{netprep::OP_FIRMWARE, "Enter IP Address", 2}));

TEST_F(WizardTest, BackKeepsWhatWasTypedAndTheFirstPageHasNoBack) {
    open();
    // Starts with Change because it differs both from the page's initial Store and from the
    // sheet's initial Erase. Finding it again after two steps back proves that it was kept.
    toIpPage(netprep::OP_CHANGE);
    wizard->back();
    ASSERT_EQ(current(), wizard->macPage());
    EXPECT_EQ(str(wizard->macPage()->field(4)->text()), "CB");
    EXPECT_TRUE(button(QWizard::BackButton)->isEnabled());
    wizard->back();
    ASSERT_EQ(current(), wizard->selectOpPage());
    EXPECT_EQ(wizard->selectOpPage()->selectedIndex(), netprep::OP_CHANGE);
    EXPECT_FALSE(button(QWizard::BackButton)->isEnabled());
    // Equality, not a bit test: on the first page Next is the only flag set.
    EXPECT_EQ(wizard->wizardButtons(), netprep::kWizNext);
}

TEST_F(WizardTest, NoHostAddressStillReachesTheOutputPage) {
    // With an empty list the host address is 0 and the page count is the same as for one address.
    // There is nothing to choose from, so the interface page is left out.
    addresses.clear();
    open();
    EXPECT_EQ(wizard->m_hostAddress, 0u);
    EXPECT_EQ(wizard->pageIds().size(), 4);
    toIpPage(netprep::OP_STORE);
    wizard->ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
    next();
    EXPECT_EQ(current(), wizard->outputPage());
    EXPECT_EQ(wizard->hostAddress(), 0u);
}

// --- first page ---------------------------------------------------------------------------

TEST_F(WizardTest, FirstPageStartsWithStoreAndRadiosInOperationOrder) {
    open();
    netprep::CSelectOp *page = wizard->selectOpPage();
    EXPECT_EQ(page->selectedIndex(), netprep::OP_STORE);
    // The ampersand marks the mnemonic letter and is part of the button's text, so it is compared
    // too.
    const char *texts[] = {"&Store IP settings", "&Erase IP settings", "&Change IP settings",
                           "&Update firmware", "&Reboot Unit"};
    // The loop index is the operation number. selectOperation() relies on this order, so a
    // reordered page would make the other tests pick the wrong operation.
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(page->radio(i), nullptr);
        EXPECT_EQ(str(page->radio(i)->text()), texts[i]);
    }
}

TEST_F(WizardTest, FirmwareDialogCancelledStaysOnTheFirstPageWithoutMessage) {
    open();
    // Makes the chooser answer as if the user had cancelled. Cancelling is a choice and not a
    // mistake, so the page stays without a message box.
    chosenFile.reset();
    selectOperation(netprep::OP_FIRMWARE);
    EXPECT_EQ(current(), wizard->selectOpPage());
    ASSERT_EQ(chooserFilters.size(), 1u);
    EXPECT_EQ(str(chooserFilters[0]), "Lanyx Firmware (*.prm *.bin);;All Files (*)");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(wizard->m_strFirmwarePath.isEmpty());

    // The firmware radio is still selected, so a plain next() asks for the file again, and this
    // time there is an answer.
    chosenFile = QStringLiteral("/tmp/unit.bin");
    next();
    EXPECT_EQ(current(), wizard->macPage());
    EXPECT_EQ(str(wizard->m_strFirmwareFile), "unit.bin");
}

// --- MAC page -----------------------------------------------------------------------------

TEST_F(WizardTest, MacPageShowsTheFixedPrefixGreyed) {
    open();
    selectOperation(netprep::OP_STORE);
    netprep::CMacAddress *mac = wizard->macPage();
    const char *prefix[] = {"02", "5C", "3A"};
    // The prefix is both disabled and read-only, so it can take neither focus nor text. The bytes
    // 02, 5C and 3A come first in the sheet's m_unitMac.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(str(mac->field(i)->text()), prefix[i]);
        EXPECT_FALSE(mac->field(i)->isEnabled());
        EXPECT_TRUE(mac->field(i)->isReadOnly());
    }
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(mac->field(i)->text().isEmpty());
        EXPECT_TRUE(mac->field(i)->isEnabled());
        // Two characters make an octet complete, which is also the point where typing moves to the
        // next field.
        EXPECT_EQ(mac->field(i)->maxLength(), 2);
    }
}

TEST_F(WizardTest, TypedOctetsAreUpperCasedAndMoveOn) {
    open();
    selectOperation(netprep::OP_STORE);
    netprep::CMacAddress *mac = wizard->macPage();
    // The focus is set by hand once. From here on the page itself has to move it, because type()
    // follows the focus.
    mac->field(3)->setFocus();
    // The second letter fills field 3, so the field shows "CB" in upper case and the focus is in
    // field 4. The next two pairs, "1f" and "e0", therefore land in fields 4 and 5 without any
    // further setFocus().
    type("cb");
    EXPECT_EQ(str(mac->field(3)->text()), "CB");
    EXPECT_TRUE(mac->field(4)->hasFocus());
    type("1f");
    EXPECT_TRUE(mac->field(5)->hasFocus());
    type("e0");
    EXPECT_TRUE(mac->field(5)->hasFocus()) << "no field after the last";
    EXPECT_TRUE(boxes.empty());

    // Enter presses Next.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Enter reached Next although the focus was in a line edit. Leaving the page is what puts the
    // octets into m_unitMac, as the next check shows.
    EXPECT_EQ(current(), wizard->ipPage());
    EXPECT_EQ(wizard->m_unitMac, (std::array<std::uint8_t, 6>{0x02, 0x5C, 0x3A, 0xCB, 0x1F, 0xE0}));
}

TEST_F(WizardTest, NonHexadecimalLetterIsReportedAndKeepsTheFocus) {
    open();
    selectOperation(netprep::OP_STORE);
    netprep::CMacAddress *mac = wizard->macPage();
    mac->field(4)->setFocus();
    // The message quotes 'G', not 'g': the letter is turned to upper case before it is reported.
    // Typing reports with the exclamation icon, while a refused Next uses the stop icon.
    type("g");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(str(boxes[0].text),
              "'G' is not a valid entry. Please specify a hexadecimal value between 00 and FF.");
    EXPECT_EQ(str(boxes[0].caption), "Error");
    EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
    EXPECT_TRUE(mac->field(4)->hasFocus());
}

// Three octets for fields 3 to 5, an empty string being a blank field, and the field that must
// have the focus after the refusal.
struct MacCase {
    const char *octets[3];
    int focusField;  // 3..5
};
// Prints the octets joined with underscores: {"21", "", "90"} gives "21_blank_90". Without the
// word for an empty octet, the blank would be hard to see.
void PrintTo(const MacCase &c, std::ostream *os) {
    for (int i = 0; i < 3; ++i) {
        *os << (i ? "_" : "") << (*c.octets[i] ? caseName(c.octets[i]) : std::string("blank"));
    }
}

class MacInvalidTest : public WizardTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(MacInvalidTest, NextRefusesWithTheMessageAndFocus) {
    const MacCase c = GetParam();
    open();
    selectOperation(netprep::OP_STORE);
    netprep::CMacAddress *mac = wizard->macPage();
    // The texts are set whole, so a single digit such as "9" stays an incomplete octet. No typing
    // has moved the focus, so where it stands after next() is the page's doing.
    for (int i = 0; i < 3; ++i) {
        mac->field(3 + i)->setText(QString::fromLatin1(c.octets[i]));
    }
    boxes.clear();  // a non-hexadecimal text was reported while typing
    next();
    // The page must not change; exactly one box must appear, however many octets are wrong. {"2",
    // "C", "90"} has two short octets and still gives one message, with the focus on the first of
    // them, field 3.
    EXPECT_EQ(current(), mac);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(str(boxes[0].text), "You have entered an invalid MAC address.");
    EXPECT_EQ(str(boxes[0].caption), "Error");
    EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
    EXPECT_TRUE(mac->field(c.focusField)->hasFocus());
}

// One short octet, each of two blank ones, two short ones together, and letters outside the
// hexadecimal range. In that last case the expected focus is field 3, although the bad text is in
// field 4.
INSTANTIATE_TEST_SUITE_P(Cases, MacInvalidTest,
                         ::testing::Values(MacCase{{"21", "CB", "9"}, 5},
                                           MacCase{{"", "CB", "90"}, 3},
                                           MacCase{{"21", "", "90"}, 4},
                                           MacCase{{"2", "C", "90"}, 3},
                                           MacCase{{"21", "XY", "90"}, 3}));

// --- IP page ------------------------------------------------------------------------------

struct ShapeCase {
    // What the IP page must look like for one operation. Only the beginning of the instruction is
    // given, so the rest of that text may change freely. Erase's beginning runs on to "If", which
    // tells it from the sentence that Firmware and Reboot share.
    int operation;
    const char *title;
    const char *instructionStart;
    bool unknownShown;
    bool maskShown;
};
// Each operation occurs once among the cases, so its name alone identifies the case.
void PrintTo(const ShapeCase &c, std::ostream *os) {
    *os << operationName(c.operation);
}

class IpShapeTest : public WizardTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(IpShapeTest, PageIsShapedByTheOperation) {
    const ShapeCase c = GetParam();
    open();
    toIpPage(c.operation);
    netprep::CIpAddress *ip = wizard->ipPage();
    EXPECT_EQ(str(wizard->windowTitle()), c.title);
    // The accessible name follows the title, so a screen reader announces the same heading for
    // each operation.
    EXPECT_EQ(str(ip->accessibleName()), c.title);
    EXPECT_TRUE(ip->instruction().startsWith(QString::fromLatin1(c.instructionStart)))
        << str(ip->instruction());
    EXPECT_EQ(ip->unknown()->isVisible(), c.unknownShown);
    // The two labels are checked along with their controls: a label left visible next to a hidden
    // field would mislead.
    for (int id : {netprep::IDC_MASK_LABEL, netprep::IDC_SUBNET_MASK, netprep::IDC_GATEWAY_LABEL,
                   netprep::IDC_GATEWAY}) {
        EXPECT_EQ(ip->control(id)->isVisible(), c.maskShown) << id;
    }
    EXPECT_TRUE(ip->unitAddress()->isEnabled());
    EXPECT_TRUE(ip->unitAddress()->isBlank());
    EXPECT_EQ(ip->subnetMask()->address(), 0xFFFF0000u);
    EXPECT_EQ(ip->gateway()->address(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, IpShapeTest,
    ::testing::Values(
        ShapeCase{netprep::OP_STORE, "Assign IP Settings",
                  "Enter the Internet Protocol (IP) settings you wish to assign", false, true},
        ShapeCase{netprep::OP_ERASE, "Erase IP Settings",
                  "Enter the Internet Protocol (IP) address currently assigned to the Lanyx. If",
                  true, false},
        ShapeCase{netprep::OP_CHANGE, "Change IP Settings",
                  "Enter the new Internet Protocol (IP) settings", false, true},
        ShapeCase{netprep::OP_FIRMWARE, "Enter IP Address",
                  "Enter the Internet Protocol (IP) address currently assigned to the Lanyx.",
                  false, true},
        ShapeCase{netprep::OP_REBOOT, "Enter IP Address",
                  "Enter the Internet Protocol (IP) address currently assigned to the Lanyx.",
                  false, false}));

TEST_F(WizardTest, EraseWithAddressUnknownNeedsNoAddress) {
    open();
    toIpPage(netprep::OP_ERASE);
    netprep::CIpAddress *ip = wizard->ipPage();
    // A click rather than setChecked(), so the box is operated as a user does it. The address
    // control is disabled by it, and the sheet later carries 0 as the unit's address.
    ip->unknown()->click();
    EXPECT_FALSE(ip->unitAddress()->isEnabled());
    next();
    EXPECT_EQ(current(), wizard->outputPage());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(wizard->m_unitAddress, 0u);
}

TEST_F(WizardTest, AddressUnknownIsClearedForOtherOperations) {
    open();
    toIpPage(netprep::OP_ERASE);
    wizard->ipPage()->unknown()->click();
    // Two steps back, over the MAC page to the first page, where toIpPage() has to start.
    wizard->back();
    wizard->back();
    toIpPage(netprep::OP_STORE);
    EXPECT_FALSE(wizard->ipPage()->unknown()->isChecked());
    EXPECT_TRUE(wizard->ipPage()->unitAddress()->isEnabled());
    // The address is still blank. If the hidden tick still counted, Next would go through without
    // an address.
    next();
    ASSERT_EQ(boxes.size(), 1u) << "Store needs the address";
    EXPECT_EQ(str(boxes[0].text), "You have entered an invalid IP address.");
}

TEST_F(WizardTest, HiddenMaskTypedForAnotherOperationDoesNotBlockReboot) {
    open();
    toIpPage(netprep::OP_STORE);
    netprep::CIpAddress *ip = wizard->ipPage();
    ip->subnetMask()->setAddress(255, 255, 255, 0);
    // A value of -1 blanks the field, which leaves 255.255.255 and an empty last field. With Store
    // this mask would be refused as incomplete.
    ip->subnetMask()->setFieldValue(3, -1);  // partly filled
    wizard->back();
    wizard->back();
    // Reboot hides the mask, so its half-filled state must not count. Otherwise the user would be
    // told about a field that is nowhere to be seen.
    toIpPage(netprep::OP_REBOOT);
    ip->unitAddress()->setAddress(10, 0, 0, 9);
    next();
    EXPECT_TRUE(boxes.empty()) << str(boxes.empty() ? QString() : boxes[0].text);
    EXPECT_EQ(current(), wizard->outputPage());
}

// control is the id of the address control typed into. typed goes into its first field, and
// fieldAfter is what that field must hold once it has been checked.
struct OctetCase {
    int control;  // 10123 or 10125
    const char *typed;
    int message;  // the value quoted, or -1 for no message
    int fieldAfter;
};
// The case for 230 in the unit address prints as "address_230".
void PrintTo(const OctetCase &c, std::ostream *os) {
    const char *field = c.control == netprep::IDC_UNIT_ADDRESS  ? "address"
                        : c.control == netprep::IDC_GATEWAY     ? "gateway"
                        : c.control == netprep::IDC_SUBNET_MASK ? "mask"
                                                                : "field";
    *os << field << '_' << caseName(c.typed);
}

class FirstOctetTest : public WizardTest, public ::testing::WithParamInterface<OctetCase> {};

TEST_P(FirstOctetTest, FirstFieldOutsideOneTo223IsReportedAndClamped) {
    const OctetCase c = GetParam();
    open();
    toIpPage(netprep::OP_STORE);
    netprep::CIpAddress *ip = wizard->ipPage();
    // One body serves all three controls, so the control is fetched by its id from the case.
    auto *edit = ip->controlAs<pui::IpAddressEdit>(c.control);
    // Mask and gateway start with values; cleared first, the field holds just the typed digits.
    edit->clearAddress();
    edit->setFieldFocus(0);
    type(QString::fromLatin1(c.typed));
    // Typing "230" has already brought up the box. A single digit leaves the focus in the field,
    // so the check has to be triggered by moving away. "223" is left by its third digit too, but
    // without a message, and the extra focus change does no harm.
    if (boxes.empty()) {
        // Leaving the field reports its change (a third digit has left it already).
        button(QWizard::NextButton)->setFocus();
        QCoreApplication::processEvents();
    }
    if (c.message < 0) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(str(boxes[0].text), std::to_string(c.message) +
                                          " is not a valid entry. Please specify a value "
                                          "between 1 and 223.");
        EXPECT_EQ(str(boxes[0].caption), "Error");
        EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
        // Focus inside a child of the control counts as well, since each of the four fields is an
        // edit of its own.
        EXPECT_TRUE(edit->hasFocus() || edit->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_EQ(edit->fieldValue(0), c.fieldAfter);
}

// A bad value goes to the nearer limit: 0 becomes 1, and 230 or 224 becomes 223. The limits 1 and
// 223 themselves pass. The mask has no such range for its first field, so 0 stays 0 there.
INSTANTIATE_TEST_SUITE_P(Cases, FirstOctetTest,
                         ::testing::Values(OctetCase{netprep::IDC_UNIT_ADDRESS, "0", 0, 1},
                                           OctetCase{netprep::IDC_UNIT_ADDRESS, "230", 230, 223},
                                           OctetCase{netprep::IDC_UNIT_ADDRESS, "223", -1, 223},
                                           OctetCase{netprep::IDC_UNIT_ADDRESS, "1", -1, 1},
                                           OctetCase{netprep::IDC_GATEWAY, "0", 0, 1},
                                           OctetCase{netprep::IDC_GATEWAY, "224", 224, 223},
                                           OctetCase{netprep::IDC_SUBNET_MASK, "0", -1, 0}));

TEST_F(WizardTest, SecondFieldIsNotChecked) {
    open();
    toIpPage(netprep::OP_STORE);
    pui::IpAddressEdit *edit = wizard->ipPage()->unitAddress();
    edit->setFieldFocus(1);
    type("0");
    button(QWizard::NextButton)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.empty());
}

// Addresses typed key by key into the IP page and taken on with Enter (the sheet's Next): the
// unit is given what the fields show after any correction, never a wrapped or uncorrected value.
TEST_F(WizardTest, TypedAddressesAreCorrectedBeforeEnterTakesThemOn) {
    // A real mouse click near the left edge, so that the focus and the selection come about as
    // they do for a user.
    auto clickField = [](pui::IpAddressEdit *edit, int field) {
        QLineEdit *f = edit->fieldEdit(field);
        QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(1, f->height() / 2));
    };
    auto enter = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    open();
    toIpPage(netprep::OP_STORE);
    netprep::CIpAddress *ip = wizard->ipPage();

    // 300 in the last field: corrected the moment its third digit is typed.
    clickField(ip->unitAddress(), 0);
    // Each dot moves on to the next field, so 300 arrives in the last one. Its third digit
    // completes the field, and the box is there before Enter is pressed.
    type(QStringLiteral("10.91.0.300"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(str(boxes[0].text),
              "300 is not a valid entry. Please specify a value between 0 and 255.");
    EXPECT_EQ(str(boxes[0].caption), "Error");
    EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
    EXPECT_EQ(str(ip->unitAddress()->fieldEdit(3)->text()), "255");
    enter();
    ASSERT_EQ(current(), wizard->outputPage());
    ASSERT_EQ(runs.size(), 1u);
    // 0x0A5B00FF is 10, 91, 0, 255. Kept in eight bits, 300 would have become 300 - 256 = 44, a
    // valid-looking address of some other machine.
    EXPECT_EQ(runs[0].unitAddress, htonl(0x0A5B00FFu)) << "10.91.0.255, never 10.91.0.44";

    // A first octet changed to 0 and left with Enter (or Next's mnemonic): the page shows the
    // message, puts 1 in the field and stays; the next press takes 1.91.0.77 on.
    auto mnemonic = [this] {
        // The letter is taken from the button's own text, so the test still works when the
        // mnemonic changes.
        const QString text = button(QWizard::NextButton)->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        // Without an ampersand there would be no letter to press. The ASSERT leaves just this
        // lambda, which is allowed because it returns nothing.
        ASSERT_GE(amp, 0) << str(text);
        QTest::keyClick(QApplication::focusWidget(), text.at(amp + 1).toLower().toLatin1(),
                        Qt::AltModifier);
        // A mnemonic presses its button visibly first (an animated click).
        QTest::qWait(300);
    };
    // Both ways of pressing Next keep the focus in the field, so no focus change checks the octet
    // beforehand. The same steps must hold for each, and SCOPED_TRACE names the one that failed.
    const std::pair<const char *, std::function<void()>> takeOn[] = {{"Enter", enter},
                                                                     {"mnemonic", mnemonic}};
    for (const auto &[how, press] : takeOn) {
        SCOPED_TRACE(how);
        // The old wizard is destroyed before its records are cleared, and the counts below start
        // from zero again.
        wizard.reset();
        boxes.clear();
        runs.clear();
        open();
        toIpPage(netprep::OP_STORE);
        // The earlier pointer died with the wizard that owned the page, so it is fetched anew.
        ip = wizard->ipPage();
        clickField(ip->unitAddress(), 0);
        type(QStringLiteral("10.91.0.77"));
        clickField(ip->unitAddress(), 0);  // selects "10": the 0 typed replaces it
        type(QStringLiteral("0"));
        // The 0 is not reported yet: one digit does not complete the field, and the focus is still
        // in it.
        ASSERT_TRUE(boxes.empty());
        press();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(str(boxes[0].text),
                  "0 is not a valid entry. Please specify a value between 1 and 223.");
        // The first press is used up by the correction. Going on at once would send the unit an
        // address that the user never saw.
        EXPECT_EQ(current(), ip) << "the page stays so that the corrected value is seen";
        EXPECT_EQ(str(ip->unitAddress()->fieldEdit(0)->text()), "1");
        EXPECT_EQ(QApplication::focusWidget(), ip->unitAddress()->fieldEdit(0));
        EXPECT_TRUE(runs.empty());
        // Nothing is typed in between: the corrected 1 is now a valid octet, so the second press
        // goes through.
        press();
        ASSERT_EQ(current(), wizard->outputPage());
        ASSERT_EQ(runs.size(), 1u);
        // 0x015B004D is 1, 91, 0, 77. The box count checked next stays at one, so the second press
        // raised no new message.
        EXPECT_EQ(runs[0].unitAddress, htonl(0x015B004Du)) << "1.91.0.77, never 0.91.0.77";
        EXPECT_EQ(boxes.size(), 1u);
    }
}

// Fields are filled from the left up to the given count and the others stay blank. A null message
// means that Next is accepted, and focus is then not looked at.
struct IpNextCase {
    const char *name;
    int unitFields;     // how many fields of 10.1.2.3 are filled
    int maskFields;     // of 255.255.255.0
    int gatewayFields;  // of 10.1.2.254
    const char *message;
    int focus;
};
void PrintTo(const IpNextCase &c, std::ostream *os) {
    *os << caseName(c.name);
}

class IpNextTest : public WizardTest, public ::testing::WithParamInterface<IpNextCase> {};

TEST_P(IpNextTest, NextChecksAddressMaskAndGateway) {
    const IpNextCase c = GetParam();
    open();
    toIpPage(netprep::OP_STORE);
    netprep::CIpAddress *ip = wizard->ipPage();
    auto fill = [](pui::IpAddressEdit *edit, std::array<int, 4> values, int count) {
        // Clearing first matters for the mask, which starts as 255.255.0.0. Otherwise a count of 2
        // would leave the old third and fourth fields and make a complete mask.
        edit->clearAddress();
        for (int i = 0; i < count; ++i) {
            edit->setFieldValue(i, values[static_cast<std::size_t>(i)]);
        }
    };
    fill(ip->unitAddress(), {10, 1, 2, 3}, c.unitFields);
    fill(ip->subnetMask(), {255, 255, 255, 0}, c.maskFields);
    fill(ip->gateway(), {10, 1, 2, 254}, c.gatewayFields);
    next();
    if (c.message == nullptr) {
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(current(), wizard->outputPage());
        EXPECT_EQ(wizard->m_unitAddress, htonl(0x0A010203u));
        EXPECT_EQ(wizard->m_subnetMask, c.maskFields == 4 ? htonl(0xFFFFFF00u) : 0u);
        EXPECT_EQ(wizard->m_gateway, c.gatewayFields == 4 ? htonl(0x0A0102FEu) : 0u);
        return;
    }
    EXPECT_EQ(current(), ip);
    // One box, although a page could have several faults at once. In each case here just one
    // control is wrong, so the message and the focus must both point to that one.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(str(boxes[0].text), c.message);
    EXPECT_EQ(str(boxes[0].caption), "Error");
    EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
    QWidget *focus = ip->control(c.focus);
    // The focus lies in one of the four field edits, so the control is asked whether it contains
    // the focus widget.
    EXPECT_TRUE(focus->isAncestorOf(QApplication::focusWidget())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpNextTest,
    ::testing::Values(
        IpNextCase{"complete", 4, 4, 4, nullptr, 0},
        IpNextCase{"blank mask and gateway are 0.0.0.0", 4, 0, 0, nullptr, 0},
        IpNextCase{"blank address", 0, 4, 4, "You have entered an invalid IP address.",
                   netprep::IDC_UNIT_ADDRESS},
        IpNextCase{"three fields of the address", 3, 4, 4,
                   "You have entered an invalid IP address.", netprep::IDC_UNIT_ADDRESS},
        IpNextCase{"two fields of the mask", 4, 2, 4, "You have entered an invalid subnet mask.",
                   netprep::IDC_SUBNET_MASK},
        IpNextCase{"one field of the gateway", 4, 4, 1,
                   "You have entered an invalid default gateway.", netprep::IDC_GATEWAY}),
    [](const auto &caseInfo) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name and wants
        // each name once per suite. "blank address" becomes "blank_address".
        std::string name = caseInfo.param.name;
        for (char &ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// --- network-interface page ---------------------------------------------------------------

TEST_F(WizardTest, InterfaceListHoldsOneItemPerAddressAndTheFirstIsSelected) {
    // With a single address there is no interface page to test.
    addresses = {k192_168_1_5, k10_0_0_7};
    open();
    ASSERT_NE(wizard->nicPage(), nullptr);
    toIpPage(netprep::OP_STORE);
    wizard->ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
    next();
    ASSERT_EQ(current(), wizard->nicPage());
    QTreeWidget *list = wizard->nicPage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The number in the text counts from 1 while the item index counts from 0. The order is that
    // of the address source.
    EXPECT_EQ(str(list->topLevelItem(0)->text(0)), "Network Interface #1 (192.168.1.5)");
    EXPECT_EQ(str(list->topLevelItem(1)->text(0)), "Network Interface #2 (10.0.0.7)");
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
    // A user who just presses Next therefore takes the first address.
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    EXPECT_EQ(list->columnCount(), 1);
    EXPECT_EQ(str(list->headerItem()->text(0)), "Network Interface");
    EXPECT_EQ(list->columnWidth(0), 300);
    EXPECT_TRUE(list->isHeaderHidden());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

    // Empties the selection to reach the refusal, which a user hardly meets because the first item
    // is preselected.
    list->clearSelection();
    next();
    EXPECT_EQ(current(), wizard->nicPage());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(str(boxes[0].text), "Please select a network interface from the list.");
    EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
    EXPECT_TRUE(list->hasFocus());

    // Back and forth again: the first item is selected anew.
    wizard->back();
    next();
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    next();
    EXPECT_EQ(current(), wizard->outputPage());
    EXPECT_EQ(wizard->m_hostAddress, k192_168_1_5);
}

TEST(HostAddress, ListsTheInterfacesAndHoldsTheSocketLayerOnlyForTheLookUp) {
    // Uses this machine's real interfaces, without the fixture. The list may be empty, in which
    // case the loop does nothing and the checks after it still hold.
    const auto list = pcore::localIPv4Addresses();
    // Taken before the look-ups and compared at the end: each look-up has to give back whatever
    // hold it takes on the socket layer, or the count would grow.
    const int users = pcore::socketUsers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The listing is in network byte order and GetHostAddress answers in host order, hence
        // ntohl.
        EXPECT_EQ(netprep::GetHostAddress(static_cast<int>(i)), ntohl(list[i]));
    }
    // An index one past the end and a negative one both give 0 instead of reading outside the
    // list.
    EXPECT_EQ(netprep::GetHostAddress(static_cast<int>(list.size())), 0u);
    EXPECT_EQ(netprep::GetHostAddress(-1), 0u);
    EXPECT_EQ(netprep::HasSeveralAddresses(), list.size() > 1);
    EXPECT_EQ(pcore::socketUsers(), users);
}

// --- output page, log and buttons ---------------------------------------------------------

TEST_F(WizardTest, ProgressBoxLinesAndStatusLines) {
    open();
    netprep::COutput *output = wizard->outputPage();
    // The wizard is still on its first page: the log can be written before the output page has
    // been shown.
    wizard->AppendLog(QStringLiteral("Starting Bootp Server..."));
    wizard->AppendLogFormat("Sent %d of %d blocks to %s", 3, 10, "10.0.0.9");
    // progressText() ends each line with a carriage return and line feed, the last one too. The
    // text box uses plain line feeds and shows no empty line at the end, so the two are compared
    // with different strings.
    EXPECT_EQ(str(output->progressText()),
              "Starting Bootp Server...\r\nSent 3 of 10 blocks to 10.0.0.9\r\n");
    EXPECT_EQ(str(output->progressBox()->toPlainText()),
              "Starting Bootp Server...\nSent 3 of 10 blocks to 10.0.0.9");

    // The formatted line is cut at the 1024-character buffer, never overrun.
    const std::string longText(2000, 'x');
    wizard->AppendLogFormat("%s", longText.c_str());
    // Of the 2000 characters 1023 remain, since the 1024th place of the buffer holds the
    // terminating zero. The line end is added after the cut and is not lost.
    EXPECT_TRUE(output->progressText().endsWith(QString(1023, QLatin1Char('x')) + "\r\n"));
    EXPECT_FALSE(output->progressText().contains(QString(1024, QLatin1Char('x'))));

    wizard->SetStatusLines(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    // The three status lines replace the whole text, the long line included; AppendLog adds to it.
    EXPECT_EQ(str(output->progressText()), "a\r\nb\r\nc\r\n");

    // The sheet interface of the unit protocols writes into the same box.
    netprep::Sheet &sheet = *wizard;
    sheet.AppendLog("Finished!");
    EXPECT_EQ(str(output->progressText()), "a\r\nb\r\nc\r\nFinished!\r\n");
    sheet.SetStatusLines("1", "2", "3");
    EXPECT_EQ(str(output->progressBox()->toPlainText()), "1\n2\n3");
}

TEST_F(WizardTest, ButtonFlagsOnTheOutputPage) {
    open();
    toIpPage(netprep::OP_STORE);
    wizard->ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
    next();
    ASSERT_EQ(current(), wizard->outputPage());
    // Reaching the output page sets these flags itself; the test has not touched them before.
    EXPECT_EQ(wizard->wizardButtons(), netprep::kWizDisabledFinish);
    EXPECT_FALSE(button(QWizard::FinishButton)->isEnabled());
    // Stands in for the end of a run, which the recorded hook never reports. Only Finish changes:
    // Back stays hidden, since a run cannot be taken back.
    wizard->setWizardButtons(netprep::kWizFinish);
    EXPECT_TRUE(button(QWizard::FinishButton)->isEnabled());
    EXPECT_FALSE(button(QWizard::BackButton)->isVisible());
    wizard->setWizardButtons(netprep::kWizDisabledFinish);
    EXPECT_FALSE(button(QWizard::FinishButton)->isEnabled());
}

TEST_F(WizardTest, SheetWindowLivesWithTheWizard) {
    open();
    // The handle is kept by value so that it can still be asked about after the wizard is gone.
    const pcore::WindowHandle handle = wizard->window();
    EXPECT_TRUE(pcore::isWindow(handle));
    wizard.reset();
    EXPECT_FALSE(pcore::isWindow(handle));
    // A message posted late, for example by work still going on, is refused with false once the
    // window has gone.
    EXPECT_FALSE(pcore::postMessage(handle, pui::kWmUser + 0x50, 0, 0));
}

// --- help ---------------------------------------------------------------------------------

class HelpTest : public WizardTest {
protected:
    void SetUp() override {
        // The base fixture comes first, so that its hooks are in place before the help parts are
        // added.
        WizardTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("netprep.html"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
        // Closed before the path is handed over, so that the contents are on disk and no handle
        // stays open.
        f.close();
        netprep::setHelpFilePathForTesting(file);
        previousShell = pui::setShellOpenHook([this](const QUrl &url) {
            // The URL is recorded and success reported, so no browser opens during the tests.
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the shell hook first, then the base fixture with
        // the wizard.
        pui::setShellOpenHook(std::move(previousShell));
        WizardTest::TearDown();
    }
    std::string lastFragment() const {
        // back() on an empty vector is undefined, so no opened page gives an empty string and a
        // readable failure.
        return opened.empty() ? std::string() : str(opened.back().fragment());
    }
    // The directory and the help page in it are removed when the fixture is destroyed.
    QTemporaryDir dir;
    QString file;
    std::vector<QUrl> opened;
    pui::ShellOpenHook previousShell;
};

TEST_F(HelpTest, IpPageWhileErasingHasItsOwnContext) {
    open();
    toIpPage(netprep::OP_ERASE);
    // F1 goes to the wizard window, not to a field, and must still open the current page's topic.
    // While erasing, the IP page's context 0x2038A is replaced by 0x2038F.
    QTest::keyClick(wizard.get(), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(lastFragment(), "ctx-0x2038F");
    EXPECT_EQ(opened.back().toLocalFile(), file);

    wizard->back();
    wizard->back();
    // The same page in the same wizard must go back to its ordinary context, so the choice is made
    // anew at each request. The Help button is used this time to show that it takes the same path
    // as F1.
    toIpPage(netprep::OP_CHANGE);
    button(QWizard::HelpButton)->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(lastFragment(), "ctx-0x2038A");
}

TEST_F(HelpTest, EveryPageOpensItsTemplatesContext) {
    // Needed so that nicPage() exists; the table below takes its pointer.
    addresses = {k192_168_1_5, k10_0_0_7};
    open();
    // WinHelp returns the context it really opened, which is how the substitution for Erase shows
    // further down.
    EXPECT_EQ(wizard->WinHelp(0x20388), 0x20388u);
    struct {
        netprep::NetprepPage *page;
        unsigned context;
    } pages[] = {{wizard->selectOpPage(), 0x20388},
                 {wizard->macPage(), 0x20389},
                 {wizard->ipPage(), 0x2038A},
                 {wizard->nicPage(), 0x2271B},
                 {wizard->outputPage(), 0x2038B}};
    for (const auto &p : pages) {
        EXPECT_EQ(p.page->helpContext(), p.context);
    }
    // The operation is set directly in the sheet, without walking through the pages: the
    // substitution depends on this value alone.
    wizard->m_nOperation = netprep::OP_ERASE;
    EXPECT_EQ(wizard->WinHelp(0x2038A), 0x2038Fu);
    wizard->m_nOperation = netprep::OP_REBOOT;
    EXPECT_EQ(wizard->WinHelp(0x2038A), 0x2038Au);
    EXPECT_EQ(lastFragment(), "ctx-0x2038A");
}

TEST_F(HelpTest, NoHelpPageOpensNothing) {
    // SetUp has written the page and set its path, so here the path is known but the file is
    // missing. Both the key press and the missing file must pass quietly.
    QFile::remove(file);
    open();
    QTest::keyClick(wizard.get(), Qt::Key_F1);
    EXPECT_TRUE(opened.empty());
}

TEST(HelpPage, InstalledPageHasEveryContextsTopic) {
    // The path comes from a macro set by the build, so this checks the real help page and not the
    // small one that HelpTest writes.
    QFile page(QStringLiteral(NETPREP_HELP_SOURCE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    for (const char *id : {"ctx-0x20388", "ctx-0x20389", "ctx-0x2038A", "ctx-0x2038F",
                           "ctx-0x2271B", "ctx-0x2038B"}) {
        // Looks for the id attribute with its quotes, since that is what the URL's fragment jumps
        // to. A mere mention of the name in the text would not do.
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(id)))) << id;
    }
}

// --- accessibility ------------------------------------------------------------------------

QAccessibleInterface *accessible(QWidget *w) {
    // Qt owns the returned interface, so callers must not delete it. It is null when there is
    // none, which the loop below checks.
    return QAccessible::queryAccessibleInterface(w);
}

TEST_F(WizardTest, PagesFieldsLogAndButtonsAreAccessible) {
    addresses = {k192_168_1_5, k10_0_0_7};
    open();
    // One widget with the name a screen reader must get. NoRole means that the role is not
    // compared.
    struct Expect {
        QWidget *widget;
        QAccessible::Role role;
        const char *name;
    };
    // The pages exist from the start, so their widgets can be asked before they have been shown.
    netprep::CMacAddress *mac = wizard->macPage();
    netprep::CIpAddress *ip = wizard->ipPage();
    const Expect expected[] = {
        {wizard->selectOpPage(), QAccessible::NoRole, "Vamu Lanyx Configuration (netprep)"},
        {wizard->macPage(), QAccessible::NoRole, "Enter MAC Address"},
        {wizard->nicPage(), QAccessible::NoRole, "Select Network Interface"},
        {wizard->outputPage(), QAccessible::NoRole, "Configuration Progress"},
        {wizard->selectOpPage()->radio(3), QAccessible::RadioButton, "Update firmware"},
        {mac->field(0), QAccessible::EditableText, "Ethernet address, octet 1 of 6"},
        {mac->field(5), QAccessible::EditableText, "Ethernet address, octet 6 of 6"},
        {ip->unitAddress(), QAccessible::EditableText, "IP address"},
        {ip->subnetMask(), QAccessible::EditableText, "Subnet mask"},
        {ip->gateway(), QAccessible::EditableText, "Default gateway"},
        {ip->unknown(), QAccessible::CheckBox, "IP address unknown"},
        {wizard->nicPage()->list(), QAccessible::NoRole, "Network interfaces"},
        {wizard->outputPage()->progressBox(), QAccessible::EditableText, "Configuration progress"},
        {button(QWizard::BackButton), QAccessible::Button, "< Back"},
        {button(QWizard::NextButton), QAccessible::Button, "Next >"},
        {button(QWizard::FinishButton), QAccessible::Button, "Finish"},
        {button(QWizard::CancelButton), QAccessible::Button, "Cancel"},
        {button(QWizard::HelpButton), QAccessible::Button, "Help"},
    };
    for (const Expect &e : expected) {
        ASSERT_NE(e.widget, nullptr) << e.name;
        QAccessibleInterface *iface = accessible(e.widget);
        ASSERT_NE(iface, nullptr) << e.name;
        // The names are free of ampersands, unlike the button texts: "&Update firmware" is
        // announced as "Update firmware".
        EXPECT_EQ(str(iface->text(QAccessible::Name)), e.name);
        if (e.role != QAccessible::NoRole) {
            EXPECT_EQ(iface->role(), e.role) << e.name;
        }
    }
    // The state is checked as well as the name: the fixed prefix must be announced as unavailable,
    // the progress box as read-only, and Back as unavailable on the first page.
    EXPECT_TRUE(accessible(mac->field(0))->state().disabled);
    EXPECT_TRUE(accessible(wizard->outputPage()->progressBox())->state().readOnly);
    EXPECT_TRUE(accessible(button(QWizard::BackButton))->state().disabled);
    // The labels lead to their address controls by their mnemonics.
    selectOperation(netprep::OP_STORE);
    // The IP page has to be the current one, because a mnemonic works only while its label is
    // visible.
    typeMac("21", "CB", "90");
    next();
    // The key goes to the window and the label passes the focus on to the mask control, where one
    // of its fields takes it.
    QTest::keyClick(wizard.get(), Qt::Key_U, Qt::AltModifier);
    EXPECT_TRUE(ip->subnetMask()->isAncestorOf(QApplication::focusWidget()));
}

// --- the modal run ------------------------------------------------------------------------

// Drives the modal wizard of runWizard() from its own event loop.
void whenWizardShows(const std::function<void(CNetprepWizard &)> &action) {
    // A zero timer fires once an event loop runs, and here that is the loop inside runWizard(). So
    // this has to be called before runWizard(), which does not return until the action closes the
    // wizard. The action is copied because the caller's temporary is gone by then.
    QTimer::singleShot(0, [action] {
        // The cast gives null both when no modal window is open and when it is something other
        // than the wizard. The test then fails with a message instead of using a bad pointer.
        auto *wizard = dynamic_cast<CNetprepWizard *>(QApplication::activeModalWidget());
        if (wizard == nullptr) {
            ADD_FAILURE() << "no wizard shown";
            return;
        }
        action(*wizard);
    });
}

TEST_F(WizardTest, RunReturnsTrueOnlyAfterFinish) {
    // Cancel on the first page.
    whenWizardShows([](CNetprepWizard &w) { w.reject(); });
    EXPECT_FALSE(netprep::runWizard());

    // Through to the output page; Finish becomes available as the run reports it done.
    whenWizardShows([this](CNetprepWizard &w) {
        // The fixture's helpers work on its own wizard member, which is empty here because
        // runWizard() makes its own. The steps are therefore written out on w.
        w.selectOpPage()->setSelectedIndex(netprep::OP_STORE);
        w.next();
        w.macPage()->field(3)->setText("21");
        w.macPage()->field(4)->setText("CB");
        w.macPage()->field(5)->setText("90");
        w.next();
        w.ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
        w.next();
        EXPECT_EQ(w.currentPage(), w.outputPage());
        // Finish is disabled until the operation is done: pressing it does nothing.
        w.button(QWizard::FinishButton)->click();
        EXPECT_TRUE(w.isVisible());
        // Plays the part of the finished run; the same click that did nothing before now closes
        // the wizard.
        w.setWizardButtons(netprep::kWizFinish);
        w.button(QWizard::FinishButton)->click();
        EXPECT_TRUE(boxes.empty());
    });
    EXPECT_TRUE(netprep::runWizard());
    // Finishing and abandoning exclude each other: a run that ended with Finish must not be
    // abandoned when its wizard is destroyed.
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(abandons, 0);

    // Cancel on the output page, after the run started.
    whenWizardShows([](CNetprepWizard &w) {
        w.selectOpPage()->setSelectedIndex(netprep::OP_REBOOT);
        w.next();
        w.macPage()->field(3)->setText("21");
        w.macPage()->field(4)->setText("CB");
        w.macPage()->field(5)->setText("90");
        w.next();
        w.ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
        w.next();
        EXPECT_TRUE(w.operationStarted());
        // The run has started and not finished, so Cancel has to abandon it; the wizard cancelled
        // on the first page had nothing to abandon.
        w.button(QWizard::CancelButton)->click();
    });
    EXPECT_FALSE(netprep::runWizard());
    // Running totals: one run from the finished wizard and one from this cancelled one.
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(abandons, 1);

    // Accepted anywhere else than by Finish on the output page is not a finished wizard.
    whenWizardShows([](CNetprepWizard &w) { w.done(QDialog::Accepted); });
    EXPECT_FALSE(netprep::runWizard());
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(abandons, 1) << "nothing to abandon before the run";
}

TEST_F(WizardTest, ClosingTheWindowAbandonsTheRunOnce) {
    open();
    toIpPage(netprep::OP_STORE);
    wizard->ipPage()->unitAddress()->setAddress(10, 1, 2, 3);
    next();
    ASSERT_EQ(runs.size(), 1u);
    // Closing by the window frame has to end the run just as the Cancel button does.
    wizard->close();
    EXPECT_EQ(abandons, 1);
    // The destructor must notice that the run was already abandoned, or the count would go to two.
    wizard.reset();
    EXPECT_EQ(abandons, 1);
    EXPECT_EQ(finishes, 0);
}

TEST_F(WizardTest, RunRefusesASecondWizardWhileOneRuns) {
    // Starts without a value, so that an action which never ran can be told from a refusal that
    // returned false.
    std::optional<bool> nested;
    whenWizardShows([&nested](CNetprepWizard &w) {
        // Called from inside the event loop of the first wizard, so that one is still open. The
        // call must return at once; a second modal loop would hang here, since nothing closes its
        // wizard.
        nested = netprep::runWizard();
        // Ends the outer wizard, without which the runWizard() below would not return.
        w.reject();
    });
    EXPECT_FALSE(netprep::runWizard());
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(*nested);
    // The refusal leaves nothing behind: the next wizard runs.
    whenWizardShows([](CNetprepWizard &w) { w.reject(); });
    EXPECT_FALSE(netprep::runWizard());
}

TEST_F(WizardTest, RunRefusesAnotherThread) {
    // Starts as true so that the false expected below can only come from the call.
    bool result = true;
    // Qt widgets belong to the main thread, so the call must refuse before it creates any. No
    // whenWizardShows() is set up, since no wizard should appear.
    std::thread other([&result] { result = netprep::runWizard(); });
    // Joined before result is read: the thread writes to this function's local variable.
    other.join();
    EXPECT_FALSE(result);
}

}  // namespace
