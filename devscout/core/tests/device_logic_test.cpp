// The window-free rules of the device list and details: comparison, status, firmware line,
// the device text reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "device_records.h"
#include "devscout/core/device_logic.h"

namespace devscout {
namespace {

// Compares through the packed sort parameter, so these tests cover its column and direction bits
// too.
int cmp(const DdDeviceRecord &a, const DdDeviceRecord &b, int column, bool ascending) {
    return compareDevices(&a, &b, sortParameter(column, ascending));
}

TEST(CompareDevices, AddressesCompareAsNumbers) {
    const auto nine = device(1, ip(192, 168, 1, 9));
    const auto ten = device(2, ip(192, 168, 1, 10));
    EXPECT_LT(cmp(nine, ten, 0, true), 0);
    EXPECT_GT(cmp(nine, ten, 0, false), 0);
    EXPECT_GT(cmp(device(3, ip(10, 0, 0, 1)), device(4, ip(9, 255, 255, 255)), 0, true), 0);
}

TEST(CompareDevices, UnconfiguredFirstOnEveryColumnAndDirection) {
    // b is unconfigured by address 0 or by status bit 0, and would otherwise sort last.
    const auto configured = device(1, ip(10, 0, 0, 1), "a", "a");
    const DdDeviceRecord unconfigured[] = {device(9, 0, "z", "z"),
                                           device(9, ip(10, 0, 0, 99), "z", "z", 1)};
    for (const auto &u : unconfigured) {
        for (int column = 0; column < 4; ++column) {
            // Both directions matter: a comparison that merely negated its result for descending
            // order would move the unconfigured device to the end.
            for (bool ascending : {true, false}) {
                SCOPED_TRACE(testing::Message() << "column " << column << " asc " << ascending);
                EXPECT_EQ(cmp(u, configured, column, ascending), -1);
                EXPECT_EQ(cmp(configured, u, column, ascending), 1);
            }
        }
    }
    // Status bits other than 0 leave a device configured for sorting.
    const auto bit3 = device(9, ip(10, 0, 0, 99), "z", "z", 8);
    // Flag value 8 is bit 3. Were it treated as unconfigured, the result would be -1; instead
    // address .99 sorts after .1.
    EXPECT_GT(cmp(bit3, configured, 0, true), 0);
}

// The records are built so that the tie-breakers disagree: a has the lower address but the higher
// MAC compared with b, so only address before MAC gives the expected sign. Against c the addresses
// are equal, and MAC byte 2 against 3 decides.
TEST(CompareDevices, TiesBreakByAddressThenMacInTheSortDirection) {
    const auto a = device(2, ip(10, 0, 0, 5), "same", "same");
    const auto b = device(1, ip(10, 0, 0, 6), "same", "same");
    const auto c = device(3, ip(10, 0, 0, 5), "same", "same");
    for (int column : {2, 3}) {
        EXPECT_LT(cmp(a, b, column, true), 0) << column;  // by address
        EXPECT_GT(cmp(a, b, column, false), 0) << column;
        EXPECT_LT(cmp(a, c, column, true), 0) << column;  // same address: by MAC
        EXPECT_GT(cmp(a, c, column, false), 0) << column;
    }
    EXPECT_LT(cmp(a, c, 0, true), 0);
    // Names compare byte-wise and case-sensitively.
    EXPECT_LT(cmp(device(1, ip(1, 1, 1, 1), "B"), device(2, ip(1, 1, 1, 0), "a"), 2, true), 0);
    // A name that is a prefix of another sorts first. The addresses point the other way (.2
    // against .1), so the result cannot come from the tie-break.
    EXPECT_LT(cmp(device(1, ip(1, 1, 1, 2), "ab"), device(2, ip(1, 1, 1, 1), "abc"), 2, true), 0);
    // Byte 0xE4 is 228 and 'z' is 122; read as signed, 0xE4 would be -28 and sort first. Both
    // addresses are 0, so neither record gains from the unconfigured-first rule.
    EXPECT_GT(cmp(device(1, 0, "\xe4"), device(2, 0, "z"), 2, true), 0);  // bytes unsigned
}

TEST(CompareDevices, PlaceholdersAndBadParametersCompareEqual) {
    const auto a = device(1, ip(10, 0, 0, 1));
    const auto b = device(2, ip(10, 0, 0, 2));
    EXPECT_EQ(compareDevices(nullptr, &b, sortParameter(0, true)), 0);
    EXPECT_EQ(compareDevices(&a, nullptr, sortParameter(0, true)), 0);
    // 0x40000 would be column 4, one past the last valid column.
    EXPECT_EQ(compareDevices(&a, &b, 0x40000u), 0);
    // The low word is 0xFFFF, which is not 1, so the order is descending. Both model names are
    // empty, the tie goes to the addresses, and .1 against .2 turns positive.
    EXPECT_GT(compareDevices(&a, &b, 0x3FFFFu), 0);  // column 3; a low word other than 1 descends
}

// A set bit 0 or a zero address wins over the DHCP fields. After that dhcpEnabled counts only if
// its present bit is set, and only the value 1 means DHCP: 2 gives Static. Without the bit the
// status is plain Configured, which shares tip 118 with Static. The ids are written as numbers so
// that renumbering the constants shows up here.
TEST(DeviceStatus, FirstMatchingRowOfTheTable) {
    struct Case {
        std::uint32_t address;
        std::uint16_t flags;
        std::uint32_t present;
        std::uint8_t dhcp;
        DeviceStatus expected;
        int text, tip;
    };
    const Case cases[] = {
        {ip(10, 0, 0, 1), 1, DD_HAS_DHCP, 1, DeviceStatus::NotConfigured, 122, 116},
        {0, 0, DD_HAS_DHCP, 1, DeviceStatus::NotConfigured, 122, 116},
        {ip(10, 0, 0, 1), 0, DD_HAS_DHCP, 1, DeviceStatus::Dhcp, 123, 117},
        {ip(10, 0, 0, 1), 0, DD_HAS_DHCP, 0, DeviceStatus::Static, 124, 118},
        {ip(10, 0, 0, 1), 0, DD_HAS_DHCP, 2, DeviceStatus::Static, 124, 118},
        {ip(10, 0, 0, 1), 8, 0, 1, DeviceStatus::Configured, 125, 118},
    };
    for (const Case &c : cases) {
        auto r = device(1, c.address, "", "", c.flags);
        // device() leaves the present mask and the DHCP field at zero, so each case sets them
        // itself.
        r.presentMask = c.present;
        r.dhcpEnabled = c.dhcp;
        EXPECT_EQ(deviceStatus(r), c.expected);
        EXPECT_EQ(statusTextId(deviceStatus(r)), c.text);
        EXPECT_EQ(statusTipId(deviceStatus(r)), c.tip);
    }
    // The two rules differ on purpose: flag value 8 closes the web interface, yet the device still
    // counts as configured.
    EXPECT_FALSE(webInterfaceAllowed(device(1, ip(10, 0, 0, 1), "", "", 8)));
    EXPECT_TRUE(isConfigured(device(1, ip(10, 0, 0, 1), "", "", 8)));
    EXPECT_TRUE(webInterfaceAllowed(device(1, ip(10, 0, 0, 1))));
}

// The expected texts show the order of the rules. In the first case "Version " goes, then
// "release_" because 82 follows it, and the rest ends at the next space. "release_12 x" keeps its
// prefix and its space because no 82 follows. After "GDB" exactly one space must stand before
// "Version", or the text stays whole.
TEST(FirmwareLine, PrefixRules) {
    const std::pair<const char *, const char *> cases[] = {
        {"Version release_82123456_B 01/02/2004", "82123456_B"},
        {"Version 82654321_C 3/4/2004", "82654321_C"},
        {"Version 1.2.3 (build 45)", "1.2.3 (build 45)"},
        {"Version release_12 x", "release_12 x"},
        {"Version82", "2"},  // rule 3 drops 8 characters without a space
        {"Versio", "Versio"},
        {"Version", ""},
        {"GDB Version 2.0", "GDB 2.0"},
        {"GDB  Version 2.0", "GDB  Version 2.0"},
        {"GDBVersion 2.0", "GDBVersion 2.0"},
        {"Version release_82", "82"},  // no space after the number: all of it
        {"Version 82", "82"},
        {"", ""},
        {"6.10.0.2", "6.10.0.2"},
    };
    for (const auto &[v, x] : cases) {
        EXPECT_EQ(firmwareVersionPart(QString::fromUtf8(v)), QString::fromUtf8(x)) << v;
    }
}

// The limit counts the finished line, label included, and not the version alone. "Firmware: "
// takes 10 characters, which leaves 18; a 19th brings the cut, and the " ..." comes on top of the
// 28.
TEST(FirmwareLine, CutAfterTwentyEightCharacters) {
    const QString format = QStringLiteral("Firmware: %s");
    const QString eighteen = QStringLiteral("123456789012345678");  // 10 + 18 = 28
    auto whole = firmwareLine(eighteen, format);
    EXPECT_EQ(whole.shown, QStringLiteral("Firmware: ") + eighteen);
    EXPECT_EQ(whole.full, whole.shown);
    auto cut = firmwareLine(eighteen + QStringLiteral("9"), format);
    EXPECT_EQ(cut.full, QStringLiteral("Firmware: 1234567890123456789"));
    EXPECT_EQ(cut.shown, QStringLiteral("Firmware: 123456789012345678 ..."));
    // "Version " is dropped before the length is measured, so the 18 characters kept begin at
    // "3.1.4".
    auto example = firmwareLine(QStringLiteral("Version 3.1.4 rev 12, built 2004-01-02"), format);
    EXPECT_EQ(example.shown, QStringLiteral("Firmware: 3.1.4 rev 12, buil ..."));
    EXPECT_EQ(firmwareLine(QString(), format).shown, QStringLiteral("Firmware: "));
}

// The argument goes in as plain text and is not scanned again, so a device name holding %s or %n
// comes out unchanged. Only the format itself is interpreted, where %% becomes a single percent
// sign.
TEST(FormatText, DeviceTextIsNeverAFormat) {
    EXPECT_EQ(formatText(QStringLiteral("IP address: %s"), QStringLiteral("%s%d%n")),
              QStringLiteral("IP address: %s%d%n"));
    EXPECT_EQ(formatNumber(QStringLiteral(" %d devices"), 3), QStringLiteral(" 3 devices"));
    EXPECT_EQ(formatNumber(QStringLiteral("Serial ports: %u"), 255),
              QStringLiteral("Serial ports: 255"));
    EXPECT_EQ(formatText(QStringLiteral("100%% %s"), QStringLiteral("x")),
              QStringLiteral("100% x"));
    EXPECT_EQ(dottedAddress(ip(192, 168, 1, 10)), QStringLiteral("192.168.1.10"));
    // Bytes below 0x10 must keep their leading zero: 0x0b gives "0B".
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x0b, 0xcd, 0xef};
    EXPECT_EQ(macText(mac), QStringLiteral("00:80:A3:0B:CD:EF"));
}

// Each control character becomes its own question mark, so "\r\n" gives two, and of an escape
// sequence only the escape byte is replaced. The size of 4 checks that reading stops at the
// field's end when no NUL comes before it.
TEST(DeviceText, OneReaderStopsAtTheFieldEndAndShowsControlCharactersAsQuestionMarks) {
    struct Case {
        const char *bytes;
        std::size_t size;
        const char *text;
    } cases[] = {
        {"Hublink QX 16", DD_TEXT_SIZE, "Hublink QX 16"},
        {"line\r\nbreak\x1b[2J", DD_TEXT_SIZE, "line??break?[2J"},
        {"unterminated", 4, "unte"},
        {"", DD_TEXT_SIZE, ""},
    };
    for (const Case &c : cases) {
        // The zero fill supplies the terminator, because the copy below leaves out the literal's
        // own NUL. Each literal must be shorter than DD_TEXT_SIZE.
        char field[DD_TEXT_SIZE] = {};
        std::memcpy(field, c.bytes, std::strlen(c.bytes));
        EXPECT_EQ(deviceText(field, c.size), QString::fromUtf8(c.text)) << c.bytes;
    }
}

}  // namespace
}  // namespace devscout
