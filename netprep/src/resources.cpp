/*
 * Builds the wizard's dialog templates and texts in code and gathers them in one module. page()
 * supplies what the templates share, a function for each page adds its controls, and makeModule()
 * registers the results and fills the string table. module() builds all of this on its first call
 * and hands out the same constant object afterwards; loadString() reads its texts from there. The
 * page classes find their controls by the ids given here, and several texts are printf formats, so
 * ids, placeholders and the code that uses them have to change together.
 */
#include "netprep/wizard/resources.h"

#include "pui/ipaddress.h"

namespace netprep {
namespace {

using pui::ControlKind;
using pui::ControlTemplate;
using pui::DialogTemplate;
namespace st = pui::style;

// For controls that show but are not reached with Tab, such as the colons and the radio buttons
// after the first.
constexpr pui::Styles kVisible = st::Visible;
constexpr pui::Styles kTab = st::Visible | st::TabStop;
// Every page has the same size in dialog units, as the pages of one wizard must.
const QSize kPageSize(276, 140);

// The common start of each template; the caller adds the controls. A caption left empty makes the
// wizard keep the window title as it is when the page is activated.
DialogTemplate page(int id, const QString &caption) {
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.size = kPageSize;
    t.styles = st::Caption | st::Disabled;
    return t;
}

// The five radio buttons stand 14 units apart. Only the first has the tab stop and the group
// style, as is usual in a Windows dialog template, so that Tab enters the group once and the
// buttons exclude each other. CSelectOp maps their ids to operation numbers through its own table,
// so a button added here needs an entry there too.
DialogTemplate selectOpTemplate() {
    DialogTemplate t = page(IDD_SELECT_OP, QStringLiteral("Vamu Lanyx Configuration (netprep)"));
    t.controls = {
        {pui::kStaticId,
         ControlKind::StaticBitmap,
         {},
         QRect(0, 0, 75, 140),
         kVisible,
         IDB_WELCOME},
        {pui::kStaticId, ControlKind::Static,
         QStringLiteral("Welcome to the Vamu Lanyx configuration wizard (netprep) which will "
                        "guide you through the configuration process. Select the operation you "
                        "wish to perform and click Next."),
         QRect(84, 7, 185, 40)},
        {IDC_RADIO_STORE, ControlKind::RadioButton, QStringLiteral("&Store IP settings"),
         QRect(96, 56, 160, 10), kTab | st::Group},
        {IDC_RADIO_ERASE, ControlKind::RadioButton, QStringLiteral("&Erase IP settings"),
         QRect(96, 70, 160, 10), kVisible},
        {IDC_RADIO_CHANGE, ControlKind::RadioButton, QStringLiteral("&Change IP settings"),
         QRect(96, 84, 160, 10), kVisible},
        {IDC_RADIO_FIRMWARE, ControlKind::RadioButton, QStringLiteral("&Update firmware"),
         QRect(96, 98, 160, 10), kVisible},
        {IDC_RADIO_REBOOT, ControlKind::RadioButton, QStringLiteral("&Reboot Unit"),
         QRect(96, 112, 160, 10), kVisible},
    };
    return t;
}

DialogTemplate macTemplate() {
    DialogTemplate t = page(IDD_MAC_ADDRESS, QStringLiteral("Enter MAC Address"));
    t.controls.push_back({pui::kStaticId, ControlKind::Static, QStringLiteral("Ethernet address:"),
                          QRect(7, 33, 62, 8)});
    // The ids run on from IDC_MAC1 without a gap, because CMacAddress::field() adds the index to
    // that id to find a field.
    for (int i = 0; i < 6; ++i) {
        // Fields repeat every 26 units: a field 18 wide, a gap of 2, a colon 5 wide and a gap of
        // 1. Field 1 thus starts at 98, and the colon before it covers 92 to 97.
        const int x = 72 + i * 26;
        pui::Styles s = kTab | st::Center | st::Uppercase | st::Border;
        // The first three octets hold the fixed prefix, which CMacAddress fills in, so the user
        // can neither focus nor edit them.
        if (i < 3) {
            s |= st::Disabled | st::ReadOnly;
        }
        t.controls.push_back({IDC_MAC1 + i, ControlKind::Edit, {}, QRect(x, 30, 18, 14), s});
        // Six fields need five colons, so none follows the last one.
        if (i < 5) {
            t.controls.push_back({pui::kStaticId, ControlKind::Static, QStringLiteral(":"),
                                  QRect(x + 20, 33, 5, 8), kVisible | st::Center});
        }
    }
    t.controls.push_back(
        {pui::kStaticId, ControlKind::Static,
         QStringLiteral("Enter the Lanyx's MAC address in the Ethernet Address fields. You can "
                        "find the address on the white sticker attached to the back or the bottom "
                        "of the Lanyx. An example of a MAC address is 02 5C 3A 21 CB 90."),
         QRect(7, 60, 262, 48)});
    return t;
}

// The caption and the instruction stay empty here, since both depend on the chosen operation;
// CIpAddress::onSetActive() sets them each time the page is shown.
DialogTemplate ipTemplate() {
    DialogTemplate t = page(IDD_IP_ADDRESS, QString());
    const QString ip = QString::fromLatin1(pui::kIpAddressClass);
    t.controls = {
        {IDC_IP_INSTRUCTION, ControlKind::Static, {}, QRect(7, 7, 262, 40)},
        {pui::kStaticId, ControlKind::Static, QStringLiteral("&IP address:"), QRect(7, 57, 70, 8)},
        {IDC_UNIT_ADDRESS, ControlKind::Custom, {}, QRect(80, 54, 100, 14), kTab, 0, ip},
        {IDC_IP_UNKNOWN, ControlKind::CheckBox, QStringLiteral("IP address unknown"),
         QRect(186, 56, 86, 10), kTab},
        {IDC_MASK_LABEL, ControlKind::Static, QStringLiteral("S&ubnet mask:"), QRect(7, 79, 70, 8)},
        {IDC_SUBNET_MASK, ControlKind::Custom, {}, QRect(80, 76, 100, 14), kTab, 0, ip},
        {IDC_GATEWAY_LABEL, ControlKind::Static, QStringLiteral("&Default gateway:"),
         QRect(7, 101, 70, 8)},
        {IDC_GATEWAY, ControlKind::Custom, {}, QRect(80, 98, 100, 14), kTab, 0, ip},
    };
    return t;
}

// The list allows one selected row and shows no column header. The selection stays visible while
// the list is without focus, so the user can still see which address Next will use.
DialogTemplate nicTemplate() {
    DialogTemplate t = page(IDD_SELECT_NIC, QStringLiteral("Select Network Interface"));
    t.controls = {
        {pui::kStaticId, ControlKind::Static,
         QStringLiteral("This system has multiple IP addresses (either because multiple Network "
                        "Interface Adapters are installed or a VPN connection is established). "
                        "Select the IP address of the network interface you would like to use."),
         QRect(7, 7, 262, 40)},
        {IDC_NIC_LIST,
         ControlKind::ListView,
         {},
         QRect(7, 50, 262, 83),
         kTab | st::Border | st::Report | st::SingleSelection | st::ShowSelectionAlways |
             st::NoColumnHeader},
    };
    return t;
}

// The progress box is read-only but keeps its tab stop, so the log can be reached and scrolled
// from the keyboard. It ends at 20 + 113 = 133, which leaves the same 7 units of margin below as
// at the sides.
DialogTemplate outputTemplate() {
    DialogTemplate t = page(IDD_OUTPUT, QStringLiteral("Configuration Progress"));
    t.controls = {
        {pui::kStaticId, ControlKind::Static,
         QStringLiteral("Follow these steps to finish the Lanyx configuration:"),
         QRect(7, 7, 262, 10)},
        {IDC_PROGRESS,
         ControlKind::Edit,
         {},
         QRect(7, 20, 262, 113),
         kTab | st::Border | st::Multiline | st::ReadOnly | st::VScroll},
    };
    return t;
}

pui::Module makeModule() {
    pui::Module m(QStringLiteral(":/corvane/netprep"));
    // The elements of an initializer list are constant, so the loop takes each template by value
    // and then moves that copy into the module.
    for (DialogTemplate t :
         {selectOpTemplate(), macTemplate(), ipTemplate(), nicTemplate(), outputTemplate()}) {
        m.addDialog(std::move(t));
    }
    pui::StringTable &s = m.strings();
    s.set(IDS_NO_HOST_ADDRESS, QStringLiteral("Failed to get host IP address!"));
    s.set(IDS_NO_SOCKETS, QStringLiteral("Could not start up socket services..."));
    s.set(IDS_CAPTION, QStringLiteral("netprep"));
    s.set(IDS_STARTING_RESET, QStringLiteral("Starting reset..."));
    s.set(IDS_NIC_COLUMN, QStringLiteral("Network Interface"));
    // Used as a printf format with five integers: the interface number counted from 1, then the
    // four octets from the highest to the lowest. The placeholders must keep this number, type and
    // order.
    s.set(IDS_NIC_ITEM, QStringLiteral("Network Interface #%d (%d.%d.%d.%d)"));
    // In Qt's filter syntax two semicolons separate the entries, and the patterns in parentheses
    // are separated by spaces.
    s.set(IDS_FIRMWARE_FILTER, QStringLiteral("Lanyx Firmware (*.prm *.bin);;All Files (*)"));
    s.set(IDS_FIRMWARE_TITLE, QStringLiteral("Open Firmware File"));
    s.set(IDS_INVALID_MAC, QStringLiteral("You have entered an invalid MAC address."));
    // The placeholder receives the field index plus one, so the octets are announced as 1 to 6.
    s.set(IDS_MAC_OCTET_NAME, QStringLiteral("Ethernet address, octet %d of 6"));
    s.set(IDS_INVALID_IP, QStringLiteral("You have entered an invalid IP address."));
    s.set(IDS_ERROR, QStringLiteral("Error"));
    s.set(IDS_POWER_CYCLE, QStringLiteral("Please cycle the power on your Lanyx device."));
    s.set(IDS_STARTING_BOOTP, QStringLiteral("Starting Bootp Server..."));
    s.set(IDS_BOOTP_STARTED, QStringLiteral("Bootp Server started."));
    s.set(IDS_FINISHED, QStringLiteral("Finished!"));
    s.set(IDS_TITLE_ERASE, QStringLiteral("Erase IP Settings"));
    s.set(IDS_TITLE_STORE, QStringLiteral("Assign IP Settings"));
    s.set(IDS_TITLE_CHANGE, QStringLiteral("Change IP Settings"));
    s.set(IDS_TITLE_ADDRESS, QStringLiteral("Enter IP Address"));
    s.set(IDS_TEXT_STORE,
          QStringLiteral("Enter the Internet Protocol (IP) settings you wish to assign to the "
                         "Lanyx. You can obtain the IP settings from your network administrator "
                         "or Internet service provider."));
    s.set(IDS_TEXT_CHANGE,
          QStringLiteral("Enter the new Internet Protocol (IP) settings you wish to assign to "
                         "the Lanyx. You can obtain the IP settings from your network "
                         "administrator or Internet service provider."));
    s.set(IDS_TEXT_ADDRESS, QStringLiteral("Enter the Internet Protocol (IP) address currently "
                                           "assigned to the Lanyx."));
    s.set(IDS_TEXT_ERASE,
          QStringLiteral("Enter the Internet Protocol (IP) address currently assigned to the "
                         "Lanyx. If you do not know the address choose IP address unknown."));
    s.set(IDS_INVALID_MASK, QStringLiteral("You have entered an invalid subnet mask."));
    s.set(IDS_INVALID_GATEWAY, QStringLiteral("You have entered an invalid default gateway."));
    // The three integers are the refused value and the lowest and highest allowed ones, in that
    // order. For a first octet of 240 the text reads "240 is not a valid entry. Please specify a
    // value between 1 and 223."
    s.set(IDS_OCTET_RANGE,
          QStringLiteral("%d is not a valid entry. Please specify a value between %d and %d."));
    // The placeholder receives the typed text as UTF-8, not a number, since the text could not be
    // read as hexadecimal.
    s.set(IDS_NOT_HEX, QStringLiteral("'%s' is not a valid entry. Please specify a hexadecimal "
                                      "value between 00 and FF."));
    s.set(IDS_SELECT_NIC, QStringLiteral("Please select a network interface from the list."));
    return m;
}

}  // namespace

// The address control's class is registered before the module is handed out, so it is known by the
// time a dialog that names it is created. Registration runs on every call, the building of the
// module only on the first.
const pui::Module &module() {
    pui::IpAddressEdit::registerClass();
    static const pui::Module m = makeModule();
    return m;
}

QString loadString(int id) {
    return module().string(id);
}

}  // namespace netprep
