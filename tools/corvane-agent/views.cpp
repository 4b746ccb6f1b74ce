#include "corvane-agent/views.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane-agent/metrics.h"  // appendNumber
#include "corvane/devices/record_text.h"

namespace agent {
namespace {

std::string field(const DdDeviceRecord &r, std::uint32_t bit, const char *text) {
    if ((r.presentMask & bit) == 0) {
        return {};
    }
    return labelText(std::string_view(text, strnlen(text, DD_TEXT_SIZE)));
}

bool hasAddress(const DdDeviceRecord &r) {
    return (r.presentMask & DD_HAS_IP) != 0 && r.ipAddress != 0;
}

void appendEscaped(std::string &out, const std::string &text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

// A cell; `key` (data-key) is what the script sorts by when it differs from the text.
void appendCell(std::string &out, const std::string &text, const std::string &key = {}) {
    out += "<td";
    if (!key.empty()) {
        out += " data-key=\"";
        appendEscaped(out, key);
        out += '"';
    }
    out += '>';
    appendEscaped(out, text);
    out += "</td>";
}

// Sorts the table by the column whose header button was pressed (again: the other way),
// and says so in aria-sort. The buttons are made here, so without scripts no header offers
// what cannot work.
const char *const kScript = R"JS(
(function () {
  var table = document.getElementById('devices');
  var heads = table.tHead.rows[0].cells;
  function key(row, col) {
    var cell = row.cells[col];
    var k = cell.getAttribute('data-key');
    return k !== null ? k : cell.textContent;
  }
  function sortBy(col) {
    var th = heads[col];
    var dir = th.getAttribute('aria-sort') === 'ascending' ? 'descending' : 'ascending';
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    th.setAttribute('aria-sort', dir);
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, col), y = key(b, col);
      var c = x < y ? -1 : x > y ? 1 : 0;
      return dir === 'ascending' ? c : -c;
    });
    rows.forEach(function (r) { body.appendChild(r); });
  }
  Array.prototype.forEach.call(heads, function (th, col) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = th.textContent;
    b.addEventListener('click', function () { sortBy(col); });
    th.textContent = '';
    th.appendChild(b);
  });
})();
)JS";

}  // namespace

std::string serviceDiscoveryJson(const Inventory &inventory) {
    nlohmann::json groups = nlohmann::json::array();
    for (const auto &[key, d] : inventory.devices()) {
        const DdDeviceRecord &r = d.record;
        if (!inventory.up(d) || !hasAddress(r)) {
            continue;
        }
        groups.push_back(
            {{"targets", {corvane::devices::ipText(r.ipAddress)}},
             {"labels",
              {{"__meta_corvane_mac", corvane::devices::macText(r.macAddress)},
               {"__meta_corvane_name", field(r, DD_HAS_NAME, r.name)},
               {"__meta_corvane_model", field(r, DD_HAS_MODEL_NAME, r.modelName)},
               {"__meta_corvane_firmware", field(r, DD_HAS_FIRMWARE, r.firmwareVersion)}}}});
    }
    return groups.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string inventoryPage(const Inventory &inventory) {
    std::vector<const Device *> order;
    order.reserve(inventory.devices().size());
    for (const auto &[key, d] : inventory.devices()) {
        if (!inventory.up(d)) {
            order.push_back(&d);
        }
    }
    const std::size_t down = order.size();
    for (const auto &[key, d] : inventory.devices()) {
        if (inventory.up(d)) {
            order.push_back(&d);
        }
    }

    std::string out;
    out.reserve(order.size() * 300 + 4096);
    out += R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>corvane-agent: devices</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #111; background: #fff; }
table { border-collapse: collapse; }
caption { text-align: left; font-weight: bold; padding: 0.4em 0; }
th, td { border: 1px solid #999; padding: 0.3em 0.6em; text-align: left; white-space: nowrap; }
td:first-child { white-space: pre-wrap; }
th button { font: inherit; font-weight: bold; border: 0; background: none; padding: 0; cursor: pointer; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
th[aria-sort=descending] button::after { content: " \25BC"; }
tr.down td { background: #fde2e2; }
</style>
</head>
<body>
<h1>Corvane devices</h1>
<nav aria-label="Other forms"><ul>
<li><a href="/metrics">/metrics</a>: Prometheus text format</li>
<li><a href="/devices">/devices</a>: the inventory as JSON</li>
<li><a href="/sd">/sd</a>: targets for Prometheus's HTTP service discovery</li>
</ul></nav>
<table id="devices">
<caption>)";
    appendNumber(out, order.size());
    out += order.size() == 1 ? " device, " : " devices, ";
    appendNumber(out, down);
    out += " down (listed first)";
    if (inventory.rounds() > 0) {
        out += "; last round ";
        out += isoTimeText(inventory.lastRoundAt());
    }
    out += R"(</caption>
<thead><tr><th scope="col">Name</th><th scope="col">MAC</th><th scope="col">Address</th><th scope="col">Model</th><th scope="col">Firmware</th><th scope="col">State</th><th scope="col">Last seen (UTC)</th></tr></thead>
<tbody>
)";
    for (const Device *d : order) {
        const DdDeviceRecord &r = d->record;
        const bool up = inventory.up(*d);
        out += up ? "<tr>" : "<tr class=\"down\">";
        appendCell(out, field(r, DD_HAS_NAME, r.name));
        appendCell(out, corvane::devices::macText(r.macAddress));
        if (hasAddress(r)) {
            char key[16];
            const std::uint32_t a = ntohl(r.ipAddress);
            std::snprintf(key, sizeof key, "%08x", a);
            appendCell(out, corvane::devices::ipText(r.ipAddress), key);
        } else {
            appendCell(out, "");
        }
        appendCell(out, field(r, DD_HAS_MODEL_NAME, r.modelName));
        appendCell(out, field(r, DD_HAS_FIRMWARE, r.firmwareVersion));
        appendCell(out, up ? "up" : "down");
        appendCell(out, isoTimeText(d->lastSeen));
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n<script>";
    out += kScript;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace agent
