#include "netprep/cli/plan.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "corvane/common/address_text.h"
#include "corvane/common/plan_text.h"
#include "corvane/common/unit_rules.h"
#include "netprep/cli/args.h"

namespace netprep::cli {
namespace {

constexpr std::size_t kBootFileMax = 127;  // the BOOTP reply's file field with its zero

const std::vector<std::string> kColumns = {"mac", "ip", "mask", "gateway", "firmware"};
// mask and gateway may be left out as columns as well as left empty in a row (labrun's list of
// units has mac and ip only).
constexpr std::size_t kRequiredColumns = 2;
constexpr const char *kHeader = "mac,ip[,mask,gateway,firmware]";

// A row as written, before it is checked.
struct Row {
    int line = 0;
    std::string mac, ip, mask, gateway, firmware;
};

void parseCsv(const std::string &text, std::vector<Row> &rows, Plan &plan) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::map<std::string, std::size_t> column;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);  // a spreadsheet's byte order mark
        }
        if (corvane::trimmed(line).empty()) {
            continue;
        }
        const auto fields = corvane::csvFields(line);
        if (!fields) {
            if (!header) {
                plan.error =
                    "plan line " + std::to_string(number) + ": a quoted field does not end";
                return;
            }
            plan.problems.push_back({number, "a quoted field does not end"});
            continue;
        }
        if (!header) {
            header = true;
            for (std::size_t i = 0; i < fields->size(); ++i) {
                std::string name = (*fields)[i];
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (std::find(kColumns.begin(), kColumns.end(), name) == kColumns.end()) {
                    plan.error = "plan line " + std::to_string(number) + ": unknown column '" +
                                 corvane::printable(name) + "' (the header is " + kHeader + ")";
                    return;
                }
                if (!column.emplace(name, i).second) {
                    plan.error =
                        "plan line " + std::to_string(number) + ": column '" + name + "' twice";
                    return;
                }
            }
            for (std::size_t i = 0; i < kRequiredColumns; ++i) {
                if (column.count(kColumns[i]) == 0) {
                    plan.error = "plan line " + std::to_string(number) + ": no column '" +
                                 kColumns[i] + "' (the header is " + kHeader + ")";
                    return;
                }
            }
            continue;
        }
        if (fields->size() != column.size()) {
            plan.problems.push_back({number, std::to_string(fields->size()) +
                                                 " fields where the header has " +
                                                 std::to_string(column.size())});
            continue;
        }
        Row row;
        row.line = number;
        row.mac = (*fields)[column["mac"]];
        row.ip = (*fields)[column["ip"]];
        if (column.count("mask") != 0) {
            row.mask = (*fields)[column["mask"]];
        }
        if (column.count("gateway") != 0) {
            row.gateway = (*fields)[column["gateway"]];
        }
        if (column.count("firmware") != 0) {
            row.firmware = (*fields)[column["firmware"]];
        }
        rows.push_back(row);
    }
    if (!header) {
        plan.error = std::string("the plan is empty (CSV: a header ") + kHeader + ", then rows)";
    }
}

void parseJson(const std::string &text, std::vector<Row> &rows, Plan &plan) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        plan.error = std::string("the plan is not valid JSON: ") + e.what();
        return;
    }
    if (!j.is_array()) {
        plan.error = "a JSON plan is a list of units: [{\"mac\": ..., \"ip\": ...}, ...]";
        return;
    }
    const std::vector<int> lines = corvane::jsonElementLines(text);
    for (std::size_t i = 0; i < j.size(); ++i) {
        const int line = i < lines.size() ? lines[i] : 0;
        const auto &e = j[i];
        if (!e.is_object()) {
            plan.problems.push_back({line, "a unit is an object with mac, ip, mask, gateway"});
            continue;
        }
        bool ok = true;
        for (const auto &[key, value] : e.items()) {
            if (std::find(kColumns.begin(), kColumns.end(), key) == kColumns.end()) {
                plan.problems.push_back({line, "unknown field '" + corvane::printable(key) + "'"});
                ok = false;
            } else if (!value.is_string() && !value.is_null()) {
                plan.problems.push_back({line, "'" + key + "' is not a text"});
                ok = false;
            }
        }
        if (!ok) {
            continue;
        }
        const auto field = [&e](const char *name) {
            return e.contains(name) && e[name].is_string() ? e[name].get<std::string>()
                                                           : std::string();
        };
        rows.push_back(
            {line, field("mac"), field("ip"), field("mask"), field("gateway"), field("firmware")});
    }
}

int firstOctet(std::uint32_t networkOrder) {
    return static_cast<int>(ntohl(networkOrder) >> 24);
}

// The firmware file as the one-unit command takes --file: readable, a regular file, its name
// short enough for the BOOTP reply. An empty text when it is fine.
std::string firmwareProblem(const std::string &file, std::string &path, std::string &name) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    struct stat st {};
    if (file.empty() || ec || stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(absolute.c_str(), R_OK) != 0) {
        return "cannot read the firmware file '" + corvane::printable(file) +
               "' (a readable regular file)";
    }
    path = absolute.lexically_normal().string();
    name = absolute.filename().string();
    if (name.size() > kBootFileMax) {
        return "the firmware file name '" + corvane::printable(name) +
               "' is longer than 127 characters; rename the file";
    }
    return {};
}

void checkRow(const Row &row, const std::optional<std::string> &firmware, PlanUnit &unit,
              std::vector<PlanProblem> &problems) {
    const auto bad = [&](const std::string &text) { problems.push_back({row.line, text}); };
    unit.line = row.line;
    if (const auto mac = parseMac(row.mac)) {
        unit.mac = *mac;
        unit.macText = corvane::macText(*mac, corvane::HexCase::Upper);
    } else {
        bad("bad MAC address '" + corvane::printable(row.mac) +
            "': the unit's MAC address 02:5C:3A:XX:YY:ZZ (hexadecimal, either case)");
    }
    const auto address = [&](const char *what, const std::string &text, std::uint32_t fallback,
                             bool required, std::uint32_t &out) {
        if (text.empty() && !required) {
            out = fallback;
            return true;
        }
        const auto a = corvane::parseIPv4(text);
        if (!a) {
            bad(std::string("bad ") + what + " '" + corvane::printable(text) +
                "': four decimal octets 0-255 without leading zeros, like 10.0.0.5");
            return false;
        }
        out = *a;
        return true;
    };
    if (address("ip", row.ip, 0, true, unit.address) &&
        !corvane::unitFirstOctetAllowed(firstOctet(unit.address))) {
        bad("ip: " + std::to_string(firstOctet(unit.address)) +
            " is not a valid entry. Please specify a value between 1 and 223.");
    }
    address("mask", row.mask, htonl(corvane::kUnitDefaultMask), false, unit.mask);
    if (address("gateway", row.gateway, 0, false, unit.gateway) && unit.gateway != 0 &&
        !corvane::unitFirstOctetAllowed(firstOctet(unit.gateway))) {
        bad("gateway: " + std::to_string(firstOctet(unit.gateway)) +
            " is not a valid entry. Please specify a value between 1 and 223.");
    }
    // The row's own firmware wins over --firmware.
    const std::string file = !row.firmware.empty() ? row.firmware : firmware.value_or("");
    if (!file.empty()) {
        const std::string problem = firmwareProblem(file, unit.firmwarePath, unit.firmwareFile);
        if (!problem.empty()) {
            bad(problem);
            unit.firmwarePath.clear();
            unit.firmwareFile.clear();
        }
    }
}

}  // namespace

std::optional<std::string> readPlanText(const std::string &path, std::string &error) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>());
    }
    struct stat st {};
    std::ifstream in(path, std::ios::binary);
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !in) {
        error = "cannot read the plan " + corvane::printable(path);
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Plan checkPlan(const std::string &text, const std::optional<std::string> &firmware) {
    Plan plan;
    if (firmware) {
        std::string path, name;
        const std::string problem = firmwareProblem(*firmware, path, name);
        if (!problem.empty()) {
            plan.error = "--firmware: " + problem;
            return plan;
        }
    }
    std::vector<Row> rows;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '[') {
        parseJson(text, rows, plan);
    } else {
        parseCsv(text, rows, plan);
    }
    if (!plan.error.empty()) {
        return plan;
    }
    if (rows.empty() && plan.problems.empty()) {
        plan.error = "the plan has no units";
        return plan;
    }
    std::map<std::string, int> macs, addresses;
    for (const Row &row : rows) {
        PlanUnit unit;
        const std::size_t before = plan.problems.size();
        checkRow(row, firmware, unit, plan.problems);
        if (!unit.macText.empty()) {
            const auto [it, added] = macs.emplace(unit.macText, row.line);
            if (!added) {
                plan.problems.push_back({row.line, "MAC " + unit.macText + " is already on line " +
                                                       std::to_string(it->second)});
            }
        }
        if (unit.address != 0) {
            const std::string ip = corvane::ipv4Text(unit.address);
            const auto [it, added] = addresses.emplace(ip, row.line);
            if (!added) {
                plan.problems.push_back({row.line, "address " + ip + " is already on line " +
                                                       std::to_string(it->second)});
            }
        }
        if (plan.problems.size() == before) {
            plan.units.push_back(unit);
        }
    }
    std::stable_sort(plan.problems.begin(), plan.problems.end(),
                     [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    if (!plan.ok()) {
        plan.units.clear();
    }
    return plan;
}

}  // namespace netprep::cli
