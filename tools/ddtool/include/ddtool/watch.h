// What `ddtool watch` reports, round by round: a query goes out at the start of every round and
// the replies of that round come in here. A device is new when it answers for the first time;
// it is changed when a reply carries another record than the last one (the answering local
// address aside: a device seen on two interfaces is not a change); it is gone when it answered
// before and then missed two whole rounds in a row, and back when it answers after that.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dd/dd.h"

namespace ddtool {

enum class WatchEvent { New, Changed, Gone, Back };

const char *watchEventName(WatchEvent e);

class WatchTracker {
public:
    // A reply of the current round; the event it makes, if any.
    std::optional<WatchEvent> reply(const DdDeviceRecord &r);
    // Ends a whole round; the last records of the devices that have now missed two rounds in
    // a row (each reported once until it answers again).
    std::vector<DdDeviceRecord> endRound();
    bool anySeen() const { return !m_known.empty(); }

private:
    struct Known {
        DdDeviceRecord last{};
        nlohmann::json content;  // the record without the answering local address
        int missed = 0;
        bool answered = false;
        bool gone = false;
    };
    std::map<std::string, Known> m_known;
};

}  // namespace ddtool
