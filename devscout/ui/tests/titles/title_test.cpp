// The titles the desktop shows for devscout's dialogs, read back from a real X server: each is
// the title the dialog defines, with nothing of the program's appended (a desktop's narrow
// title bar would cut the dialog's own words).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/lab.h"

namespace {

using Json = nlohmann::json;

// Why the probe cannot run here, or nothing.
std::string missing() {
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/sbin/runuser"}) {
        if (access(tool, X_OK) != 0) {
            return std::string(tool) + " is missing (Debian: xvfb, util-linux)";
        }
    }
    return {};
}

std::vector<Json> probeLines() {
    // GUI programs never run as root: as root of the machine the probe runs as nobody.
    std::string command = std::string("cd /tmp && ");
    if (lab::machineRoot()) {
        command += "/usr/sbin/runuser -u nobody -- ";
    }
    command += "/usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp /bin/sh " TITLE_DIR
               "/title_session.sh " TITLE_PROBE;
    std::vector<Json> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        Json j = Json::parse(line.data(), nullptr, false);
        if (!j.is_discarded()) {
            lines.push_back(std::move(j));
        }
    }
    pclose(pipe);
    return lines;
}

TEST(DevscoutWindowTitles, TheDesktopShowsEachDialogsOwnTitle) {
    if (const std::string why = missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::vector<Json> lines = probeLines();
    ASSERT_FALSE(lines.empty()) << "the probe printed nothing";
    ASSERT_FALSE(lines.front().contains("error")) << lines.front().dump();
    std::vector<std::string> titles;
    for (const Json &l : lines) {
        SCOPED_TRACE(l.dump());
        const std::string title = l.value("title", "");
        EXPECT_TRUE(l.value("exposed", false));
        EXPECT_FALSE(title.empty());
        EXPECT_EQ(l.value("shown", ""), title);
        titles.push_back(title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Configure Network Settings", "Reboot Device",
                                                "Reboot Device", "Enter Device Password",
                                                "About Corvane Device Discovery"}));
}

}  // namespace
