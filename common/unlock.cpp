// The unlock transform of the port 10001 exchange.
//
// It MUST be the same transform as the units' firmware computes: a unit whose firmware computes
// another answer refuses the inquiry (the wizard then shows "inquiry response code error.").
// The transform here is this code base's own: a few mixing passes that combine the six
// challenge bytes among themselves, then each answer byte as the 8-bit sum of two mixed bytes.
// To match another firmware, replace the body of unlockAnswer below, and nothing else: the
// wizard, netprep-cli and the unit simulator (sim/unitsim) all call this one function, and
// the golden answers in common/tests/unlock_test.cpp must then be updated from the
// firmware's own answers.
#include "corvane/common/unlock.h"

namespace corvane {

void unlockAnswer(const std::uint8_t (&challenge)[6], std::uint8_t (&answer)[3]) {
    std::uint8_t m[6];
    for (int i = 0; i < 6; ++i) {
        m[i] = challenge[i];
    }
    constexpr int kPasses = 4;
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int i = 0; i < 6; ++i) {
            const auto x = static_cast<std::uint8_t>(m[i] ^ m[(i + 1) % 6]);
            const auto rotated = static_cast<std::uint8_t>((x << 3) | (x >> 5));
            m[i] = static_cast<std::uint8_t>(rotated + m[(i + 5) % 6] + 0x5A + pass);
        }
    }
    answer[0] = static_cast<std::uint8_t>(m[0] + m[3]);
    answer[1] = static_cast<std::uint8_t>(m[1] + m[4]);
    answer[2] = static_cast<std::uint8_t>(m[2] + m[5]);
}

}  // namespace corvane
