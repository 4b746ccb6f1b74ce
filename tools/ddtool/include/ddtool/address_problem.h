// ddtool's words for a refused static address (corvane/common/address_rules.h): the same texts
// as devscout's settings dialog shows.
#pragma once

#include "corvane/common/address_rules.h"

namespace ddtool {

// "" for AddressProblem::None.
const char *addressProblemText(corvane::AddressProblem problem);

}  // namespace ddtool
