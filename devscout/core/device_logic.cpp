/*
 * Turns raw device records into what a device list shows: a sort order, a status with its text and
 * tip ids, and a firmware line. The comparisons build on each other, from text to address to MAC,
 * and put unconfigured devices on top in both directions. Texts are filled in by a small formatter
 * that replaces one conversion and treats the argument as plain data.
 */
#include "devscout/core/device_logic.h"

#include <algorithm>
#include <cstring>

#include "devscout/core/string_table.h"

namespace devscout {

// Bit 0 of the flags marks a device as not configured, whatever its address; the other bits do not
// matter here.
bool isConfigured(const DdDeviceRecord &record) {
    return (record.statusFlags & 1u) == 0 && record.ipAddress != 0;
}

// Stricter than isConfigured(): flags of 2 with an address count as configured, yet the web
// interface stays off.
bool webInterfaceAllowed(const DdDeviceRecord &record) {
    return record.statusFlags == 0 && record.ipAddress != 0;
}

namespace {

int compareBytes(const char *a, const char *b, std::size_t size) {
    // Bounded lengths, so a field filled to its last byte without a terminator is not read past
    // its end.
    const std::size_t la = strnlen(a, size);
    const std::size_t lb = strnlen(b, size);
    const int c = std::memcmp(a, b, std::min(la, lb));
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    // Equal up to the shorter length: the shorter text comes first, "ab" before "abc".
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Each comparison orders (A, B) by the direction, applies its tie-break with the original
// order and the direction, and finally puts the one unconfigured device first.
int unconfiguredFirst(const DdDeviceRecord &r1, const DdDeviceRecord &r2, int r) {
    // Takes the records in the caller's order, not the swapped one, which keeps unconfigured
    // devices first in a descending sort too. If both or neither are configured, r stands.
    const bool u1 = !isConfigured(r1);
    const bool u2 = !isConfigured(r2);
    if (u1 != u2) {
        return u1 ? -1 : 1;
    }
    return r;
}

int compareByMac(const DdDeviceRecord &r1, const DdDeviceRecord &r2, bool ascending) {
    const DdDeviceRecord &a = ascending ? r1 : r2;
    const DdDeviceRecord &b = ascending ? r2 : r1;
    // The formatted texts compare as the bytes do: upper-case hex of equal length.
    const int c = std::memcmp(a.macAddress, b.macAddress, 6);
    return unconfiguredFirst(r1, r2, c < 0 ? -1 : (c > 0 ? 1 : 0));
}

int compareByAddress(const DdDeviceRecord &r1, const DdDeviceRecord &r2, bool ascending) {
    const DdDeviceRecord &a = ascending ? r1 : r2;
    const DdDeviceRecord &b = ascending ? r2 : r1;
    const std::uint32_t ia = hostOrder(a.ipAddress);
    const std::uint32_t ib = hostOrder(b.ipAddress);
    int r = 0;
    if (ia < ib) {
        r = -1;
    } else if (ia > ib) {
        r = 1;
    } else {
        r = compareByMac(r1, r2, ascending);
    }
    return unconfiguredFirst(r1, r2, r);
}

}  // namespace

int compareDevices(const DdDeviceRecord *record1, const DdDeviceRecord *record2,
                   std::uint32_t parameter) {
    // The parameter holds the column in the upper 16 bits and the direction in the lower 16:
    // 0x20001 is column 2, ascending. Above 0x3FFFF the column would exceed 3, and the records
    // count as equal.
    if (record1 == nullptr || record2 == nullptr || parameter > 0x3FFFFu) {
        return 0;
    }
    const int column = static_cast<int>(parameter >> 16);
    // Only the value 1 means ascending; every other value sorts descending.
    const bool ascending = (parameter & 0xFFFFu) == 1;
    const DdDeviceRecord &r1 = *record1;
    const DdDeviceRecord &r2 = *record2;
    auto byText = [&](const char *fa, const char *fb) {
        const int c =
            ascending ? compareBytes(fa, fb, DD_TEXT_SIZE) : compareBytes(fb, fa, DD_TEXT_SIZE);
        // Equal texts fall back to the address and, through it, to the MAC, in the same direction.
        const int r = c != 0 ? c : compareByAddress(r1, r2, ascending);
        return unconfiguredFirst(r1, r2, r);
    };
    switch (column) {
        case 1:
            return compareByMac(r1, r2, ascending);
        case 2:
            return byText(r1.name, r2.name);
        case 3:
            return byText(r1.modelName, r2.modelName);
        default:
            return compareByAddress(r1, r2, ascending);
    }
}

DeviceStatus deviceStatus(const DdDeviceRecord &record) {
    if (!isConfigured(record)) {
        return DeviceStatus::NotConfigured;
    }
    // Without the DHCP field in the record its value says nothing, so the status stays at the
    // general Configured.
    if ((record.presentMask & DD_HAS_DHCP) == 0) {
        return DeviceStatus::Configured;
    }
    return record.dhcpEnabled == 1 ? DeviceStatus::Dhcp : DeviceStatus::Static;
}

int statusTextId(DeviceStatus status) {
    switch (status) {
        case DeviceStatus::NotConfigured:
            return kIdsStatusNotConfigured;
        case DeviceStatus::Dhcp:
            return kIdsStatusDhcp;
        case DeviceStatus::Static:
            return kIdsStatusStatic;
        case DeviceStatus::Configured:
            break;
    }
    return kIdsStatusConfigured;
}

int statusTipId(DeviceStatus status) {
    switch (status) {
        case DeviceStatus::NotConfigured:
            return kIdsTipNotConfigured;
        case DeviceStatus::Dhcp:
            return kIdsTipDhcp;
        // Static and Configured share one tip, though their status texts differ.
        default:
            return kIdsTipStatic;
    }
}

QString firmwareVersionPart(const QString &v) {
    auto beforeSpace = [](const QString &s) {
        const qsizetype space = s.indexOf(QLatin1Char(' '));
        return space < 0 ? s : s.left(space);
    };
    // The longer prefixes are tested first, since the plain "Version" test below would match them
    // as well. Position 16 is just before the 82: "Version release_82.4 beta" gives "82.4".
    if (v.startsWith(QLatin1String("Version release_82"))) {
        return beforeSpace(v.mid(16));
    }
    if (v.startsWith(QLatin1String("Version 82"))) {
        return beforeSpace(v.mid(8));
    }
    // Here the text after a space is kept: "Version 3.1.4 rev 12" gives "3.1.4 rev 12". A bare
    // "Version" gives an empty text.
    if (v.startsWith(QLatin1String("Version"))) {
        return v.mid(8);
    }
    if (v.startsWith(QLatin1String("GDB Version"))) {
        return QStringLiteral("GDB ") + v.mid(12);
    }
    return v;
}

FirmwareLine firmwareLine(const QString &version, const QString &lineFormat,
                          const QString &cutFormat) {
    FirmwareLine line;
    line.full = formatText(lineFormat, firmwareVersionPart(version));
    // The limit applies to the whole formatted line, label included, and the full text is kept
    // beside the cut one.
    line.shown = line.full.size() > kFirmwareLineMax
                     ? formatText(cutFormat, line.full.left(kFirmwareLineMax))
                     : line.full;
    return line;
}

namespace {

// Finds the first %s, %d or %u and returns its position, or -1 with the length left untouched.
// Stopping one short of the end means a lone % as last character is never looked past.
qsizetype firstConversion(const QString &format, qsizetype *length) {
    for (qsizetype i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != QLatin1Char('%')) {
            continue;
        }
        const QChar c = format[i + 1];
        if (c == QLatin1Char('%')) {
            // Skips both characters of a %%, otherwise the second % of "%%s" would pass for the
            // start of a conversion.
            ++i;
            continue;
        }
        if (c == QLatin1Char('s') || c == QLatin1Char('d') || c == QLatin1Char('u')) {
            *length = 2;
            return i;
        }
    }
    return -1;
}

QString unescapePercent(QString text) {
    return text.replace(QLatin1String("%%"), QLatin1String("%"));
}

}  // namespace

// The format is split at the conversion and only its two halves are unescaped: "100%% of %s" with
// "5%%" gives "100% of 5%%". Without a conversion the argument is dropped.
QString formatText(const QString &format, const QString &argument) {
    qsizetype length = 0;
    const qsizetype at = firstConversion(format, &length);
    if (at < 0) {
        return unescapePercent(format);
    }
    // The argument is inserted as it stands: a % in a device's text is not a conversion.
    return unescapePercent(format.left(at)) + argument + unescapePercent(format.mid(at + length));
}

QString formatNumber(const QString &format, long long value) {
    return formatText(format, QString::number(value));
}

}  // namespace devscout
