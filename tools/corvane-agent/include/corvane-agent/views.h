// Two more forms of the inventory: the target list of Prometheus's HTTP service discovery
// (/sd) and the HTML page that a person reads (/).
#pragma once

#include <string>

#include "corvane-agent/inventory.h"

namespace agent {

// A JSON list of target groups, one per device that is up and has an address: the target is
// the address, the labels __meta_corvane_mac, _name, _model and _firmware (texts cleaned as the
// /metrics labels are; empty when the reply had no such field).
std::string serviceDiscoveryJson(const Inventory &inventory);

// The inventory as one self-contained HTML page: a table of every device, the down ones first,
// then in MAC order; sortable by column where scripts run, complete without them.
std::string inventoryPage(const Inventory &inventory);

}  // namespace agent
