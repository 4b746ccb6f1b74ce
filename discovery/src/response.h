// DdResponse: one decoded reply, library-internal.
//
// The leading DdDeviceRecord is what leaves the library (ddGetDevices and ddQueryDevice copy
// exactly DD_RECORD_SIZE bytes of it); the reply block after it is read by the commands.
#pragma once

#include <cstdint>

#include "dd/dd.h"
#include "dd_list.h"

// Bits of DdResponse::replyMask.
inline constexpr std::uint32_t kReplyHasStatus = 0x01;  // tag 10
inline constexpr std::uint32_t kReplyHasCode = 0x02;    // tag 17
inline constexpr std::uint32_t kReplyHasText = 0x04;    // tag 9
inline constexpr std::uint32_t kReplyHasList = 0x08;    // tag 231

struct DdResponse {
    DdDeviceRecord record;
    std::uint32_t replyMask;
    std::uint8_t replyStatus;
    std::uint8_t replyCode;
    char replyText[DD_TEXT_SIZE];
    DdList valueList;  // 16-bit values of a value-list reply, distinct, in arrival order

    // A fresh response for a client with this signature.
    explicit DdResponse(std::uint32_t signature) { reset(signature); }
    DdResponse(const DdResponse &) = delete;
    DdResponse &operator=(const DdResponse &) = delete;

    // Back to the fresh state: everything 0 except record.size (1144), record.textSize (256),
    // record.signature, record.extSettings.size (64), and an empty valueList.
    void reset(std::uint32_t signature);
};

namespace dd {

// A fresh response on the heap, or null when memory runs out (never throws). Free with delete;
// the value list goes with it.
DdResponse *newResponse(std::uint32_t signature) noexcept;

}  // namespace dd
