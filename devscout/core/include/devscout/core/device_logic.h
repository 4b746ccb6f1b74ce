// The rules of the device list and details that need no window: which devices count as
// configured, how two devices compare for sorting, the status line and the firmware line.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "dd/dd.h"
#include "devscout/core/device_record.h"

namespace devscout {

// Not properly configured: bit 0 of the status flags set, or no address.
bool isConfigured(const DdDeviceRecord &record);
// The web interface is refused for any status flag, or no address.
bool webInterfaceAllowed(const DdDeviceRecord &record);

// The sort parameter: column in the high 16 bits, 1 (ascending) or 0 in the low 16 bits.
constexpr std::uint32_t sortParameter(int column, bool ascending) {
    return (static_cast<std::uint32_t>(column) << 16) | (ascending ? 1u : 0u);
}
// Negative, zero or positive; 0 when a record is missing or the parameter exceeds 0x3FFFF.
// Unconfigured devices sort before configured ones in both directions.
int compareDevices(const DdDeviceRecord *record1, const DdDeviceRecord *record2,
                   std::uint32_t parameter);

// The configuration status shown in the details, with its string ids.
enum class DeviceStatus { NotConfigured, Dhcp, Static, Configured };
DeviceStatus deviceStatus(const DdDeviceRecord &record);
int statusTextId(DeviceStatus status);
int statusTipId(DeviceStatus status);

// The version part of a device's firmware text (the prefix rules of the details panel).
QString firmwareVersionPart(const QString &version);
struct FirmwareLine {
    QString full;   // "Firmware: X": the tool tip
    QString shown;  // the label: the first 28 characters and " ..." when longer
};
inline constexpr int kFirmwareLineMax = 28;
// lineFormat has one %s (string 130), cutFormat one %s (the cut line).
FirmwareLine firmwareLine(const QString &version, const QString &lineFormat,
                          const QString &cutFormat = QStringLiteral("%s ..."));

// Replaces the first %s (or %d / %u) of a format from the string table by the argument.
QString formatText(const QString &format, const QString &argument);
QString formatNumber(const QString &format, long long value);

}  // namespace devscout
