// The inventory kept across restarts (--state FILE): first seen, last seen, interface and last
// record of each device as JSON, written atomically (a temporary file in the same directory,
// fsync, rename, fsync of the directory) so that a crash or a power cut leaves the old file or
// the new one, never a part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-agent/inventory.h"

namespace agent {

// The file's text for these devices.
std::string stateText(const std::map<std::uint64_t, Device> &devices);

// The devices of a state file's text, or nullopt with the reason in `why` when the text is
// not a whole state file of this program (damaged, cut off, another program's file).
std::optional<std::vector<Device>> parseState(std::string_view text, std::string &why);

// Reads the state file. A missing file is an empty inventory. A file that cannot be taken is
// renamed aside (FILE.damaged-YYYYMMDDTHHMMSSZ) and said in one line through `log`; the agent
// then starts with an empty inventory. A file that exists but cannot be read (no permission, a
// directory) is left alone: `writable` is false, so that it is not replaced by what this run
// sees.
using StateLog = void (*)(const std::string &);
struct LoadedState {
    std::vector<Device> devices;
    bool writable = true;
};
LoadedState loadState(const std::string &path, StateLog log);

// Writes text as the state file; false with the reason in `why`.
bool writeState(const std::string &path, std::string_view text, std::string &why);

}  // namespace agent
