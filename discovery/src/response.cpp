/*
 * Restores one reply object in place, so the same object can serve datagram after datagram; the
 * heap helper hands out a fresh one.
 */
#include "response.h"

#include <cstring>

void DdResponse::reset(std::uint32_t signature) {
    // This wipes the size fields as well, so they are set after it.
    std::memset(&record, 0, sizeof record);
    record.size = DD_RECORD_SIZE;
    record.textSize = DD_TEXT_SIZE;
    record.signature = signature;
    record.extSettings.size = DD_EXT_SETTINGS_SIZE;
    replyMask = 0;
    replyStatus = 0;
    replyCode = 0;
    std::memset(replyText, 0, sizeof replyText);
    valueList.clear();
}

DdResponse *dd::newResponse(std::uint32_t signature) noexcept {
    try {
        return new DdResponse(signature);
    } catch (...) {
        return nullptr;  // the list's storage may allocate too
    }
}
