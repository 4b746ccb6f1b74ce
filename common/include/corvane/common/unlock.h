// The answer a Lanyx unit expects to its unlock challenge (port 10001 exchange).
#pragma once

#include <cstdint>

namespace corvane {

// Computes the 3-byte answer to the unit's 6-byte challenge. Keyless and fixed: the unit
// computes the same bytes and accepts the inquiry only when they match. Defined in unlock.cpp
// alone; netprep's reset exchange and the unit simulator both use this one definition.
void unlockAnswer(const std::uint8_t (&challenge)[6], std::uint8_t (&answer)[3]);

}  // namespace corvane
