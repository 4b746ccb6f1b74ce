// The settings dialog's message for each verdict of the static address rules
// (corvane/common/address_rules.h): an id of devscout's string table.
#pragma once

#include "corvane/common/address_rules.h"

namespace devscout {

// 0 for AddressProblem::None.
int addressMessageId(corvane::AddressProblem problem);

}  // namespace devscout
