// GoogleTest glue for the lab: skip cleanly where labs cannot be built.
#pragma once

#include <gtest/gtest.h>

#include "lab/lab.h"

// Skips the current test with the lab's reason (e.g. not root) when no lab can be built.
#define LAB_SKIP_UNLESS_AVAILABLE()                                \
    do {                                                           \
        const std::string labReason_ = ::lab::unavailableReason(); \
        if (!labReason_.empty()) {                                 \
            GTEST_SKIP() << labReason_;                            \
        }                                                          \
    } while (0)

namespace lab {

// A fixture whose tests skip where no lab can be built. Tests make their Lab themselves.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override { LAB_SKIP_UNLESS_AVAILABLE(); }
};

}  // namespace lab
