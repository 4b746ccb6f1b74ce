// The unlock transform of the reset exchange: fixed answers, and every challenge byte counts.
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/common/unlock.h"

namespace {

TEST(UnlockAnswer, IsAFixedTransformOfTheChallenge) {
    // Golden answers: they change only when the transform is replaced to match a firmware.
    const struct {
        std::uint8_t challenge[6];
        std::uint8_t answer[3];
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, {38, 45, 98}},
        {{1, 2, 3, 4, 5, 6}, {158, 45, 253}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {206, 38, 62}},
    };
    for (const auto &c : cases) {
        std::uint8_t answer[3] = {};
        corvane::unlockAnswer(c.challenge, answer);
        EXPECT_EQ(0, std::memcmp(c.answer, answer, 3))
            << int(answer[0]) << "," << int(answer[1]) << "," << int(answer[2]);
    }
    // Every challenge byte matters.
    const std::uint8_t base[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t baseAnswer[3];
    corvane::unlockAnswer(base, baseAnswer);
    for (int i = 0; i < 6; ++i) {
        std::uint8_t changed[6];
        std::memcpy(changed, base, 6);
        changed[i] ^= 0x01;
        std::uint8_t answer[3];
        corvane::unlockAnswer(changed, answer);
        EXPECT_NE(0, std::memcmp(baseAnswer, answer, 3)) << "byte " << i;
    }
}

}  // namespace
