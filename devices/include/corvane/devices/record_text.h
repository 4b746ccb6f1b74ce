// A device record as people and programs read it: addresses and bytes as text, the record as
// JSON with stable field names, and as aligned tables (ddtool's output, the agent's /devices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/common/plan_text.h"
#include "dd/dd.h"

namespace corvane::devices {

// Texts from devices with control characters shown as '?' (corvane::printable).
using corvane::printable;

// "10.0.0.5" from a network-order address.
std::string ipText(std::uint32_t networkOrder);
// "00:80:a3:12:34:56".
std::string macText(const std::uint8_t *mac);
// Lower-case hex digits, two per byte.
std::string hexText(const std::uint8_t *data, std::size_t n);

// A device record as JSON. Every field name is always there; a field the reply did not carry
// is null. Texts are as the device sent them (JSON escapes control characters itself).
nlohmann::json recordJson(const DdDeviceRecord &r);

// Rows under headers, columns padded to their widest cell, two spaces apart.
std::string table(const std::vector<std::string> &headers,
                  const std::vector<std::vector<std::string>> &rows);
// The discovery table: one row per record.
std::string deviceTable(const std::vector<DdDeviceRecord> &records);
// One line per device in fixed columns, for devices that arrive one by one.
std::string watchLine(const DdDeviceRecord &r);
// One device, one "Field: value" line per field that the reply carried.
std::string deviceDetails(const DdDeviceRecord &r);

}  // namespace corvane::devices
