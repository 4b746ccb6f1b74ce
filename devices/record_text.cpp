#include "corvane/devices/record_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace corvane::devices {
namespace {

std::string cText(const char *s) {
    // Record texts are NUL-terminated within 256 bytes; never read past them.
    return std::string(s, strnlen(s, DD_TEXT_SIZE));
}

std::string printableText(const char *s) {
    return printable(cText(s));
}

bool has(const DdDeviceRecord &r, std::uint32_t bit) {
    return (r.presentMask & bit) != 0;
}

}  // namespace

std::string ipText(std::uint32_t networkOrder) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string macText(const std::uint8_t *m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return buf;
}

std::string hexText(const std::uint8_t *data, std::size_t n) {
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

nlohmann::json recordJson(const DdDeviceRecord &r) {
    using nlohmann::json;
    auto opt = [&r](std::uint32_t bit, json value) { return has(r, bit) ? value : json(nullptr); };
    json j;
    j["mac"] = opt(DD_HAS_MAC, macText(r.macAddress));
    j["ip"] = opt(DD_HAS_IP, ipText(r.ipAddress));
    j["subnetMask"] = opt(DD_HAS_MASK, ipText(r.subnetMask));
    j["gateway"] = opt(DD_HAS_GATEWAY, ipText(r.gateway));
    j["auxAddress"] = opt(DD_HAS_AUX_ADDRESS, ipText(r.auxAddress));
    j["dhcp"] = opt(DD_HAS_DHCP, json(r.dhcpEnabled == 1));
    j["auxWord"] = opt(DD_HAS_AUX_WORD, r.auxWord);
    j["name"] = opt(DD_HAS_NAME, cText(r.name));
    j["auxText"] = opt(DD_HAS_AUX_TEXT, cText(r.auxText));
    j["modelId"] = opt(DD_HAS_MODEL_ID, r.modelId);
    j["auxByte"] = opt(DD_HAS_AUX_BYTE, r.auxByte);
    j["firmwareVersion"] = opt(DD_HAS_FIRMWARE, cText(r.firmwareVersion));
    j["modelName"] = opt(DD_HAS_MODEL_NAME, cText(r.modelName));
    j["serialPorts"] = opt(DD_HAS_PORT_COUNT, r.serialPortCount);
    j["statusFlags"] = opt(DD_HAS_STATUS_FLAGS, r.statusFlags);
    json ext = nullptr;
    if (has(r, DD_HAS_EXT_SETTINGS)) {
        const DdExtSettings &e = r.extSettings;
        const auto bit = [&e](std::uint32_t b, json v) {
            return (e.mask & b) != 0 ? v : json(nullptr);
        };
        ext = json::object();
        ext["ext1"] = bit(DD_EXT1, hexText(e.ext1Data, std::min<std::size_t>(e.ext1Length, 32)));
        ext["ext2"] = bit(DD_EXT2, e.ext2Value);
        ext["ext3"] = bit(DD_EXT3, e.ext3Value);
        ext["ext4"] = bit(DD_EXT4, e.ext4Value);
        ext["ext5"] = bit(DD_EXT5, hexText(e.ext5Data, std::min<std::size_t>(e.ext5Length, 13)));
        ext["ext6"] = bit(DD_EXT6, e.ext6Value);
    }
    j["extSettings"] = ext;
    j["localAddress"] = ipText(r.localAddress);
    j["presentMask"] = r.presentMask;
    return j;
}

std::string table(const std::vector<std::string> &headers,
                  const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> width(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) {
        width[c] = headers[c].size();
        for (const auto &row : rows) {
            if (c < row.size()) {
                width[c] = std::max(width[c], row[c].size());
            }
        }
    }
    std::ostringstream out;
    auto line = [&](const std::vector<std::string> &cells) {
        std::string s;
        for (std::size_t c = 0; c < headers.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : "";
            s += cell;
            if (c + 1 < headers.size()) {
                s += std::string(width[c] - cell.size() + 2, ' ');
            }
        }
        // No trailing blanks when the last cells are empty.
        s.erase(s.find_last_not_of(' ') + 1);
        out << s << '\n';
    };
    line(headers);
    for (const auto &row : rows) {
        line(row);
    }
    return out.str();
}

std::string deviceTable(const std::vector<DdDeviceRecord> &records) {
    std::vector<std::vector<std::string>> rows;
    for (const auto &r : records) {
        rows.push_back({has(r, DD_HAS_MAC) ? macText(r.macAddress) : "-",
                        has(r, DD_HAS_IP) ? ipText(r.ipAddress) : "-",
                        has(r, DD_HAS_NAME) ? printableText(r.name) : "",
                        has(r, DD_HAS_MODEL_NAME) ? printableText(r.modelName) : "",
                        has(r, DD_HAS_FIRMWARE) ? printableText(r.firmwareVersion) : "",
                        ipText(r.localAddress)});
    }
    return table({"MAC ADDRESS", "IP ADDRESS", "NAME", "MODEL", "FIRMWARE", "VIA"}, rows);
}

std::string watchLine(const DdDeviceRecord &r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-17s  %-15s  ",
                  has(r, DD_HAS_MAC) ? macText(r.macAddress).c_str() : "-",
                  has(r, DD_HAS_IP) ? ipText(r.ipAddress).c_str() : "-");
    std::string line = buf;
    line += has(r, DD_HAS_NAME) ? printableText(r.name) : "";
    if (has(r, DD_HAS_MODEL_NAME)) {
        line += "  (" + printableText(r.modelName) + ")";
    }
    return line + "\n";
}

std::string deviceDetails(const DdDeviceRecord &r) {
    std::vector<std::vector<std::string>> rows;
    auto add = [&rows](const char *label, std::string value) {
        rows.push_back({label, std::move(value)});
    };
    if (has(r, DD_HAS_MAC))
        add("MAC address:", macText(r.macAddress));
    if (has(r, DD_HAS_IP))
        add("IP address:", ipText(r.ipAddress));
    if (has(r, DD_HAS_MASK))
        add("Subnet mask:", ipText(r.subnetMask));
    if (has(r, DD_HAS_GATEWAY))
        add("Gateway:", ipText(r.gateway));
    if (has(r, DD_HAS_DHCP))
        add("DHCP:", r.dhcpEnabled == 1 ? "on" : "off");
    if (has(r, DD_HAS_NAME))
        add("Name:", printableText(r.name));
    if (has(r, DD_HAS_MODEL_NAME))
        add("Model:", printableText(r.modelName));
    if (has(r, DD_HAS_MODEL_ID))
        add("Model number:", std::to_string(r.modelId));
    if (has(r, DD_HAS_FIRMWARE))
        add("Firmware:", printableText(r.firmwareVersion));
    if (has(r, DD_HAS_PORT_COUNT))
        add("Serial ports:", std::to_string(r.serialPortCount));
    if (has(r, DD_HAS_STATUS_FLAGS)) {
        add("Status:", (r.statusFlags & 1) != 0 ? "not properly configured" : "configured");
    }
    if (has(r, DD_HAS_AUX_ADDRESS))
        add("Aux address:", ipText(r.auxAddress));
    if (has(r, DD_HAS_AUX_WORD))
        add("Aux word:", std::to_string(r.auxWord));
    if (has(r, DD_HAS_AUX_TEXT))
        add("Aux text:", printableText(r.auxText));
    if (has(r, DD_HAS_AUX_BYTE))
        add("Aux byte:", std::to_string(r.auxByte));
    if (has(r, DD_HAS_EXT_SETTINGS)) {
        const DdExtSettings &e = r.extSettings;
        if (e.mask & DD_EXT1)
            add("Ext1:", hexText(e.ext1Data, std::min<std::size_t>(e.ext1Length, 32)));
        if (e.mask & DD_EXT2)
            add("Ext2:", std::to_string(e.ext2Value));
        if (e.mask & DD_EXT3)
            add("Ext3:", std::to_string(e.ext3Value));
        if (e.mask & DD_EXT4)
            add("Ext4:", std::to_string(e.ext4Value));
        if (e.mask & DD_EXT5)
            add("Ext5:", hexText(e.ext5Data, std::min<std::size_t>(e.ext5Length, 13)));
        if (e.mask & DD_EXT6)
            add("Ext6:", std::to_string(e.ext6Value));
    }
    add("Answered via:", ipText(r.localAddress));
    // Two columns without a header line.
    const std::string t = table({"", ""}, rows);
    return t.substr(t.find('\n') + 1);
}

}  // namespace corvane::devices
