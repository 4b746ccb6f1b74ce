/*
 * Follows devices across search rounds and reports when one appears, changes, disappears or
 * returns. reply files each record under its MAC address and compares it with the previous one.
 * endRound belongs after a round's replies: it counts silent rounds and clears the answered marks
 * for the next round.
 */
#include "ddtool/watch.h"

#include "ddtool/text.h"

namespace ddtool {

const char *watchEventName(WatchEvent e) {
    switch (e) {
        case WatchEvent::New:
            return "new";
        case WatchEvent::Changed:
            return "changed";
        case WatchEvent::Gone:
            return "gone";
        case WatchEvent::Back:
            return "back";
    }
    return "";
}

namespace {

nlohmann::json contentOf(const DdDeviceRecord &r) {
    nlohmann::json j = recordJson(r);
    // The same device may answer through another local interface; that alone must not count as a
    // change.
    j.erase("localAddress");
    return j;
}

}  // namespace

std::optional<WatchEvent> WatchTracker::reply(const DdDeviceRecord &r) {
    const std::string mac = macText(r.macAddress);
    nlohmann::json content = contentOf(r);
    const auto it = m_known.find(mac);
    if (it == m_known.end()) {
        Known k;
        k.last = r;
        k.content = std::move(content);
        k.answered = true;
        m_known.emplace(mac, std::move(k));
        return WatchEvent::New;
    }
    Known &k = it->second;
    k.answered = true;
    // Both comparisons need the old state, so they come before the updates. Back wins over
    // Changed.
    const bool wasGone = k.gone;
    const bool changed = k.content != content;
    k.gone = false;
    k.last = r;
    k.content = std::move(content);
    if (wasGone) {
        return WatchEvent::Back;
    }
    if (changed) {
        return WatchEvent::Changed;
    }
    return std::nullopt;
}

std::vector<DdDeviceRecord> WatchTracker::endRound() {
    std::vector<DdDeviceRecord> gone;
    for (auto &[mac, k] : m_known) {
        if (k.answered) {
            // Only misses in a row count: one silent round is forgiven, the second reports the
            // device once, with its last record.
            k.missed = 0;
        } else if (!k.gone && ++k.missed >= 2) {
            k.gone = true;
            gone.push_back(k.last);
        }
        k.answered = false;
    }
    return gone;
}

}  // namespace ddtool
