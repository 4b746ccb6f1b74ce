// What a screen reader hears from the task dialogs over a real AT-SPI bus (not only through
// QAccessible): value labels read their own text and are labelled by the label before them,
// pictures have names, links offer a press action, address fields are named by their control's
// label and place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Root of the machine, not root of a user namespace (scripts/test-wayland runs the GUI tests as
// root of one, where switching to nobody fails).
bool machineRoot() {
    if (geteuid() != 0) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    return map >> inside >> outside >> count && inside == 0 && outside == 0 &&
           count == 4294967295UL;
}

std::string missing() {
    if (!machineRoot()) {
        return "needs root of the machine (not of a user namespace) to run the dialogs as an "
               "unprivileged user";
    }
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-run-session", "/usr/sbin/runuser",
                             "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"}) {
        if (access(tool, X_OK) != 0) {
            return std::string(tool) + " is missing (Debian: xvfb, dbus, at-spi2-core)";
        }
    }
    if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
        return "python3-pyatspi is missing";
    }
    return {};
}

std::vector<Json> readTree() {
    const std::string command = std::string("cd /tmp && /usr/sbin/runuser -u nobody -- ") +
                                "/usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp " +
                                "/usr/bin/dbus-run-session -- /bin/sh " ATSPI_DIR
                                "/atspi_session.sh " ATSPI_PROBE " " ATSPI_DIR
                                "/atspi_read.py 2>/dev/null";
    std::vector<Json> nodes;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return nodes;
    }
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        Json j = Json::parse(line.data(), nullptr, false);
        if (!j.is_discarded()) {
            nodes.push_back(std::move(j));
        }
    }
    pclose(pipe);
    return nodes;
}

TEST(AtSpi, AScreenReaderHearsEveryValueWithItsLabelEveryPictureAndEveryAddressField) {
    if (const std::string why = missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::vector<Json> nodes = readTree();
    ASSERT_FALSE(nodes.empty());
    ASSERT_FALSE(nodes.front().contains("error")) << nodes.front().dump();
    // Value labels keep their text and are labelled by "Device:" / "MAC Address:" (in both the
    // settings and the reboot dialog).
    int labelledValues = 0;
    for (const Json &n : nodes) {
        const std::string name = n.value("name", "");
        if (name == "Hublink QX 8" || name == "00:80:A3:12:AB:0C") {
            const auto by = n["labelledBy"].get<std::vector<std::string>>();
            ASSERT_EQ(by.size(), 1u) << n.dump();
            EXPECT_EQ(by[0], name == "Hublink QX 8" ? "Device:" : "MAC Address:");
            ++labelledValues;
        }
    }
    EXPECT_EQ(labelledValues, 4);
    std::vector<std::string> images;
    for (const Json &n : nodes) {
        if (n.value("role", "") == "image") {
            images.push_back(n.value("name", ""));
        }
    }
    EXPECT_EQ(images,
              (std::vector<std::string>{"Warning", "Password", "Corvane Device Discovery"}));
    bool pressableLink = false;
    for (const Json &n : nodes) {
        if (n.value("role", "") == "link") {
            pressableLink = !n["actions"].empty();
        }
    }
    EXPECT_TRUE(pressableLink) << "the About box's web address link offers an action";

    // The address controls of the settings dialog: the part that gets the focus is one field,
    // so each field carries its control's label and place and is labelled by that label; no
    // part offers a value (an address is no number: a value interface read 0.0 and offered
    // steps that did nothing). One session for all: each starts a display and a bus.
    for (const std::string control : {"IP Address", "Subnet Mask", "Default Gateway"}) {
        for (int field = 1; field <= 4; ++field) {
            const std::string name = control + ", field " + std::to_string(field) + " of 4";
            SCOPED_TRACE(name);
            int found = 0;
            for (const Json &n : nodes) {
                if (n.value("name", "") != name) {
                    continue;
                }
                ++found;
                EXPECT_EQ(n.value("role", ""), "text");
                EXPECT_EQ(n["labelledBy"].get<std::vector<std::string>>(),
                          std::vector<std::string>{control + ":"});
                EXPECT_TRUE(n["value"].is_null()) << n.dump();
            }
            EXPECT_EQ(found, 1);
        }
    }
    for (const Json &n : nodes) {
        const auto actions = n["actions"].get<std::vector<std::string>>();
        for (std::string action : actions) {
            std::transform(action.begin(), action.end(), action.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_NE(action, "increase") << n.dump();
            EXPECT_NE(action, "decrease") << n.dump();
        }
        if (n.value("name", "") == "IP Address" || n.value("name", "") == "Subnet Mask" ||
            n.value("name", "") == "Default Gateway") {
            EXPECT_TRUE(n["value"].is_null()) << "no value interface: " << n.dump();
        }
    }
}

}  // namespace
