/*
 * Handles the parts of the command line that need no window: spotting a request for help or the
 * version, and building the texts for usage and for a rejected argument. earlyRequest() walks the
 * arguments and uses takesValue() to step over values that belong to Qt's options, so such a value
 * is not mistaken for a request. The functions keep no state and print nothing; the caller gets an
 * enum or a string and decides what to do with it.
 */
#include "devscout/ui/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace devscout {
namespace {

// Qt's options that take the next argument as their value (QGuiApplication, QApplication and
// the xcb platform), without their leading dash; Qt accepts them with one dash or two.
constexpr std::array<std::string_view, 16> kQtValueOptions = {"platform",
                                                              "platformpluginpath",
                                                              "platformtheme",
                                                              "plugin",
                                                              "qwindowgeometry",
                                                              "qwindowicon",
                                                              "qwindowtitle",
                                                              "qwindowscreen",
                                                              "session",
                                                              "style",
                                                              "stylesheet",
                                                              "display",
                                                              "geometry",
                                                              "title",
                                                              "name",
                                                              "visual"};

// Tells whether the next argument is this option's value. A lone "-" is too short to be an option,
// and "--" is left empty once its dashes are gone, so neither matches.
bool takesValue(std::string_view arg) {
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. "-style" and "--style" both become "style".
    arg.remove_prefix(arg.rfind("--", 0) == 0 ? 2 : 1);
    if (arg.find('=') != std::string_view::npos) {
        return false;  // -style=fusion carries its value
    }
    return std::find(kQtValueOptions.begin(), kQtValueOptions.end(), arg) != kQtValueOptions.end();
}

}  // namespace

// The first request found wins: "--version --help" gives Version. Values are skipped, so "-title
// --help" gives None because "--help" is the title there, while "-title=x --help" gives Help.
EarlyRequest earlyRequest(const std::vector<std::string> &args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return EarlyRequest::Help;
        }
        if (arg == "--version") {
            return EarlyRequest::Version;
        }
        if (takesValue(arg)) {
            // Together with the loop's own step this passes over the value. When the option comes
            // last, i just ends beyond the size and the loop stops.
            ++i;
        }
    }
    return EarlyRequest::None;
}

// helpPage is the page's location, or empty when none was found; the last line then names the man
// page instead.
std::string usageText(const std::string &helpPage) {
    std::string text =
        "Usage: devscout [Qt options]\n"
        "\n"
        "Corvane Device Discovery: a window that finds the Corvane serial-server devices on\n"
        "every local IPv4 network (UDP multicast query to 224.0.5.128, port 2362), lists them,\n"
        "shows their details, opens their web pages, sets their addresses and reboots them.\n"
        "Starting it searches the networks this computer is attached to.\n"
        "\n"
        "devscout has no options of its own; Qt's options (-platform NAME, -style NAME, ...)\n"
        "go to Qt.\n"
        "  -h, --help   show this text and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "From a terminal use ddtool: \"ddtool discover\", \"ddtool doctor\", \"ddtool --help\".\n";
    if (!helpPage.empty()) {
        text += "Help page: " + helpPage + "\n";
    } else {
        text += "Help page: not found (man devscout)\n";
    }
    return text;
}

// A leading dash picks the wording: "-x" is reported as an unknown option, "file" as an unexpected
// argument. An empty argument counts as the latter and shows as a pair of quotes with nothing
// between.
std::string unknownArgumentText(const std::string &argument) {
    const bool option = !argument.empty() && argument[0] == '-';
    return std::string("devscout: ") + (option ? "unknown option '" : "unexpected argument '") +
           argument + "' (devscout has no options of its own)\n" +
           "Try 'devscout --help' for more information.\n";
}

}  // namespace devscout
