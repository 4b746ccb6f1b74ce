// What to tell a user when a search got no reply at all: one place for every program that
// searches (ddtool's exit 3, a GUI's "no devices found" state), so the names of the shipped
// firewall definitions and the commands that enable them are written once.
//
// The replies of the devices come from their port 2362 to the searching socket's own port; a
// stateful firewall does not take them for replies to a query sent to the multicast group and
// drops them. The packages ship a firewalld service and a ufw application profile that accept
// them (installed, not enabled).
#pragma once

namespace corvane {

// firewalld service (/usr/lib/firewalld/services/corvane-discovery.xml): UDP source port 2362.
inline constexpr const char kFirewalldDiscoveryService[] = "corvane-discovery";
// firewalld service (/usr/lib/firewalld/services/corvane-netprep.xml): 67/udp, 69/udp.
inline constexpr const char kFirewalldNetprepService[] = "corvane-netprep";
// ufw application profiles (/etc/ufw/applications.d/corvane).
inline constexpr const char kUfwDiscoveryProfile[] = "Corvane Discovery";
inline constexpr const char kUfwNetprepProfile[] = "Corvane Netprep";

// The commands that allow the discovery replies, as a user types them. The firewalld one lasts
// until the next reload; with --permanent (and a reload) it is kept. The ufw profile names the
// devices' port as the source ("from any app"), since that is where the replies come from.
inline constexpr const char kFirewalldAllowDiscovery[] =
    "firewall-cmd --add-service=corvane-discovery";
inline constexpr const char kUfwAllowDiscovery[] = "ufw allow from any app \"Corvane Discovery\"";
inline constexpr const char kNftAllowDiscovery[] = "udp sport 2362 accept";

// The one line shown when a search ended without a single reply.
inline constexpr const char kNoReplyFirewallHint[] =
    "no reply at all: a firewall may be dropping the devices' replies (UDP from port 2362); "
    "allow them with 'firewall-cmd --add-service=corvane-discovery' or "
    "'ufw allow from any app \"Corvane Discovery\"' (nftables: 'udp sport 2362 accept'); "
    "'ddtool doctor' checks this computer";

}  // namespace corvane
