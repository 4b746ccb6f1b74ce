// netprep-cli's reading of the unit's MAC address and the options each command needs (the
// dotted quads themselves: common/tests).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>

#include "netprep/cli/args.h"
#include "netprep/protocol/sheet.h"

namespace {

using netprep::cli::Options;
using netprep::cli::parseMac;
using netprep::cli::resolve;

// Checks how option text becomes a sheet, without touching the network. parseMac is fed single
// strings, while resolve is fed whole Options objects together with a list of local addresses, so
// the results do not depend on the interfaces of the machine running the tests. make() supplies
// options with a valid MAC, which lets each row of the table vary what it is about. One resolve
// test covers acceptance and error text, the other the values in the resulting sheet.
TEST(CliMac, AcceptsThePrefixInEitherCaseAndNothingElse) {
    const auto mac = parseMac("02:5c:3A:21:cb:90");
    ASSERT_TRUE(mac);
    EXPECT_EQ((std::array<std::uint8_t, 6>{0x02, 0x5C, 0x3A, 0x21, 0xCB, 0x90}), *mac);
    // Most entries are close to a valid address: five octets, a trailing colon, dashes, a third
    // octet of 3B instead of 3A, a letter that is not hex, a space where a digit belongs.
    for (const char *bad :
         {"", "02:5C:3A:21:CB", "02:5C:3A:21:CB:90:", "02-5C-3A-21-CB-90", "02:5C:3B:21:CB:90",
          "00:80:A3:21:CB:90", "02:5C:3A:21:CB:9G", "02:5C:3A:21:CB: 9"}) {
        EXPECT_FALSE(parseMac(bad)) << bad;
    }
}

struct Case {
    const char *name;
    Options options;
    bool ok;
    // Looked for in the error text only when ok is false, so accepted rows leave it empty.
    const char *errorPart;
};

Options make(const char *command, std::optional<std::string> ip = {},
             std::optional<std::string> file = {}) {
    Options o;
    o.command = command;
    o.mac = "02:5C:3A:00:00:01";
    o.ip = std::move(ip);
    o.file = std::move(file);
    return o;
}

TEST(CliResolve, OptionsEachCommandNeeds) {
    const std::string fw = ::testing::TempDir() + "/netprep-args-fw.bin";
    // The temporary stream closes at the end of this statement, so the file exists with its one
    // byte before resolve looks for it.
    std::ofstream(fw) << "x";
    Options badMac = make("store", "10.0.0.5");
    badMac.mac = "02:5C:3A:00:00";
    Options badGateway = make("store", "10.0.0.5");
    badGateway.gateway = "224.0.0.1";
    Options foreignHost = make("store", "10.0.0.5");
    foreignHost.hostAddress = "10.9.9.9";
    const Case cases[] = {
        {"store without ip", make("store"), false, "--ip is required"},
        {"store", make("store", "10.0.0.5"), true, ""},
        {"erase without ip (address unknown)", make("erase"), true, ""},
        {"reboot without ip", make("reboot"), false, "--ip is required"},
        {"firmware without file", make("firmware", "10.0.0.5"), false, "--file is required"},
        {"firmware with missing file", make("firmware", "10.0.0.5", fw + ".gone"), false,
         "cannot read"},
        {"firmware", make("firmware", "10.0.0.5", fw), true, ""},
        {"file for store", make("store", "10.0.0.5", fw), false, "only for firmware"},
        {"ip first octet 0", make("store", "0.1.2.3"), false, "between 1 and 223"},
        {"ip first octet 224", make("store", "224.1.2.3"), false, "between 1 and 223"},
        {"bad mac", badMac, false, "--mac"},
        {"gateway 224", badGateway, false, "--gateway"},
        {"host address not local", foreignHost, false, "not an address of this computer"},
    };
    const std::vector<std::uint32_t> local{htonl(0x0A000001u), htonl(0x0A000101u)};
    for (const auto &c : cases) {
        std::string error;
        const auto s = resolve(c.options, local, error);
        EXPECT_EQ(c.ok, s.has_value()) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_NE(std::string::npos, error.find(c.errorPart)) << c.name << ": " << error;
        }
    }
}

TEST(CliResolve, ValuesInTheSheetsByteOrders) {
    const std::string fw = ::testing::TempDir() + "/netprep-args-fw2.prm";
    std::ofstream(fw) << "x";
    Options o = make("firmware", "10.0.0.5", fw);
    o.mask = "255.255.255.0";
    o.gateway = "10.0.0.254";
    o.hostAddress = "10.0.1.1";
    std::string error;
    const auto s = resolve(o, {htonl(0x0A000001u), htonl(0x0A000101u)}, error);
    // Must be an ASSERT: the lines below dereference s, which is undefined when it is empty.
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(netprep::OP_FIRMWARE, s->operation);
    EXPECT_EQ(htonl(0x0A000005u), s->unitAddress);
    EXPECT_EQ(htonl(0xFFFFFF00u), s->subnetMask);
    EXPECT_EQ(htonl(0x0A0000FEu), s->gateway);
    // Unlike the three values above, this one is in host byte order, although the list holds
    // network order. It is also the second entry, so the option wins over the first local address.
    EXPECT_EQ(0x0A000101u, s->hostAddress);
    EXPECT_EQ("netprep-args-fw2.prm", s->firmwareFile);
    EXPECT_EQ('/', s->firmwarePath.front());

    // Erase and reboot: mask and gateway are the page's defaults, the first local address is
    // the host address when none is given, and none at all leaves it 0.
    Options e = make("erase");
    // Given on purpose: the sheet's gateway must still come out as 0 for erase.
    e.gateway = "10.0.0.254";
    const auto se = resolve(e, {htonl(0x0A000001u)}, error);
    ASSERT_TRUE(se) << error;
    EXPECT_EQ(0u, se->unitAddress);
    EXPECT_EQ(htonl(0xFFFF0000u), se->subnetMask);
    EXPECT_EQ(0u, se->gateway);
    EXPECT_EQ(0x0A000001u, se->hostAddress);
    const auto none = resolve(make("store", "10.0.0.5"), {}, error);
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->hostAddress);
}

}  // namespace
