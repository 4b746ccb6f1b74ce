// What to tell a user when the network stayed silent: one place for every program that waits for
// datagrams a firewall may drop (ddtool's exit 3 and devscout's "no devices found" state for a
// search, netprep-cli for the units' BOOTP and TFTP requests), so the names of the shipped
// firewall definitions and the commands that allow the traffic are written once.
//
// The replies of the devices come from their port 2362 to the searching socket's own port; a
// stateful firewall does not take them for replies to a query sent to the multicast group and
// drops them. A unit's BOOTP and TFTP requests come to ports 67 and 69 unasked. The package
// corvane-firewall ships a firewalld service and a ufw application profile for each (installed,
// not enabled). Where they are not installed (a build from source), firewall-cmd answers
// INVALID_SERVICE and ufw "Could not find a profile": the hint then names the rules by port,
// which every firewalld and ufw takes, and says where the named definitions come from. The
// nftables rule needs no definition and comes first.
#pragma once

#include <sys/stat.h>

#include <string>

namespace corvane {

// firewalld service (corvane-discovery.xml): UDP source port 2362.
inline constexpr const char kFirewalldDiscoveryService[] = "corvane-discovery";
// firewalld service (corvane-netprep.xml): 67/udp, 69/udp.
inline constexpr const char kFirewalldNetprepService[] = "corvane-netprep";
// ufw application profiles (files corvane-discovery and corvane-netprep).
inline constexpr const char kUfwDiscoveryProfile[] = "Corvane Discovery";
inline constexpr const char kUfwNetprepProfile[] = "Corvane Netprep";

// Where the firewall tools read the definitions: firewalld its administrator's directory and its
// system one, ufw one directory.
inline constexpr const char *const kFirewalldServiceDirs[] = {"/etc/firewalld/services",
                                                              "/usr/lib/firewalld/services"};
inline constexpr const char kUfwProfileDir[] = "/etc/ufw/applications.d";
// Where to get them when they are not there.
inline constexpr const char kDefinitionsSource[] =
    "from the package corvane-firewall, or packaging/firewall/ in the source tree";

// The commands that allow the discovery replies, as a user types them. The firewalld ones last
// until the next reload; with --permanent (and a reload) they are kept. The ufw profile names the
// devices' port as the source ("from any app"), since that is where the replies come from.
inline constexpr const char kNftAllowDiscovery[] = "udp sport 2362 accept";
inline constexpr const char kNftAddDiscoveryRule[] =
    "nft add rule inet filter input udp sport 2362 accept";
inline constexpr const char kFirewalldAllowDiscovery[] =
    "firewall-cmd --add-service=corvane-discovery";
inline constexpr const char kFirewalldAllowDiscoveryPort[] =
    "firewall-cmd --add-source-port=2362/udp";
inline constexpr const char kUfwAllowDiscovery[] = "ufw allow from any app \"Corvane Discovery\"";
inline constexpr const char kUfwAllowDiscoveryPort[] = "ufw allow proto udp from any port 2362";

// The same for the units' requests to this computer's BOOTP and TFTP ports.
inline constexpr const char kNftAllowNetprep[] = "udp dport { 67, 69 } accept";
inline constexpr const char kNftAddNetprepRule[] =
    "nft add rule inet filter input udp dport { 67, 69 } accept";
inline constexpr const char kFirewalldAllowNetprep[] = "firewall-cmd --add-service=corvane-netprep";
inline constexpr const char kFirewalldAllowNetprepPorts[] =
    "firewall-cmd --add-port=67/udp --add-port=69/udp";
inline constexpr const char kUfwAllowNetprep[] = "ufw allow \"Corvane Netprep\"";
inline constexpr const char kUfwAllowNetprepPorts[] = "ufw allow proto udp to any port 67,69";

// The line shown when a search ended without a single reply; %s stands for the commands
// (firewallAllowCommands).
inline constexpr const char kNoReplyFirewallHintFormat[] =
    "no reply at all: a firewall may be dropping the devices' replies (UDP from port 2362); "
    "allow them with %s; 'ddtool doctor' checks this computer";

// Whether a firewall tool finds a definition of that file name (corvane-discovery,
// corvane-netprep) where it reads them.
struct InstalledDefinitions {
    bool firewalld = false;
    bool ufw = false;
};

inline InstalledDefinitions installedDefinitions(const std::string &name) {
    auto exists = [](const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    InstalledDefinitions d;
    for (const char *dir : kFirewalldServiceDirs) {
        d.firewalld = d.firewalld || exists(std::string(dir) + "/" + name + ".xml");
    }
    d.ufw = exists(std::string(kUfwProfileDir) + "/" + name);
    return d;
}

enum class FirewallRule { Discovery, Netprep };

// The firewalld and ufw command that allow the traffic on this computer: the shipped
// definition's where the tool finds it, the rule by port otherwise.
inline std::string firewalldAllowCommand(FirewallRule rule, const InstalledDefinitions &d) {
    if (rule == FirewallRule::Discovery) {
        return d.firewalld ? kFirewalldAllowDiscovery : kFirewalldAllowDiscoveryPort;
    }
    return d.firewalld ? kFirewalldAllowNetprep : kFirewalldAllowNetprepPorts;
}

inline std::string ufwAllowCommand(FirewallRule rule, const InstalledDefinitions &d) {
    if (rule == FirewallRule::Discovery) {
        return d.ufw ? kUfwAllowDiscovery : kUfwAllowDiscoveryPort;
    }
    return d.ufw ? kUfwAllowNetprep : kUfwAllowNetprepPorts;
}

// "'nft ...', 'firewall-cmd ...' or 'ufw ...'", each a command that works on this computer as it
// is, and where the named definitions come from when one of them is missing.
inline std::string firewallAllowCommands(FirewallRule rule) {
    const bool discovery = rule == FirewallRule::Discovery;
    const InstalledDefinitions d =
        installedDefinitions(discovery ? kFirewalldDiscoveryService : kFirewalldNetprepService);
    std::string text = std::string("'") + (discovery ? kNftAddDiscoveryRule : kNftAddNetprepRule) +
                       "', '" + firewalldAllowCommand(rule, d) + "' or '" +
                       ufwAllowCommand(rule, d) + "'";
    if (!d.firewalld || !d.ufw) {
        text += std::string(" (the firewalld service and ufw profile ") +
                (discovery ? kFirewalldDiscoveryService : kFirewalldNetprepService) + " come " +
                kDefinitionsSource + ")";
    }
    return text;
}

// The one line shown when a search ended without a single reply.
inline std::string noReplyFirewallHint() {
    std::string text = kNoReplyFirewallHintFormat;
    text.replace(text.find("%s"), 2, firewallAllowCommands(FirewallRule::Discovery));
    return text;
}

// The one line netprep-cli shows when it gave up while no request of the unit had come: none to
// the BOOTP port at all (bootpSeen false), or none to the TFTP port after the BOOTP reply.
inline std::string netprepFirewallHint(bool bootpSeen) {
    return std::string(bootpSeen ? "no TFTP request came to port 69"
                                 : "no BOOTP request came to port 67 at all") +
           ": if the unit was reset, a firewall may be dropping its requests (UDP to ports 67 "
           "and 69); allow them with " +
           firewallAllowCommands(FirewallRule::Netprep) +
           "; the BOOTP reply to port 68, the TFTP data from the transfer ports and the reset "
           "over TCP (ports 10001 and 771) go out from this computer and pass a stateful "
           "firewall without a rule; 'ddtool doctor' checks this computer";
}

}  // namespace corvane
