// Taking the records that wait in a client's result list, batch by batch, until none is left.
// Called from a discovery callback (on the receive thread) or after a search has ended.
#pragma once

#include <cstddef>
#include <span>

#include "dd/dd.h"

namespace corvane::devices {

// Records taken per ddGetDevices call.
inline constexpr std::size_t kRecordBatch = 64;

// Calls sink(std::span<const DdDeviceRecord>) once per batch taken, in arrival order, until
// the list is empty; returns the number of records taken. The sink may lock per batch.
template <typename Sink>
std::size_t drainRecords(DdClient *client, Sink &&sink) {
    DdDeviceRecord batch[kRecordBatch];
    std::size_t taken = 0;
    for (;;) {
        const int n = ddGetDevices(client, batch, static_cast<std::uint32_t>(kRecordBatch));
        if (n <= 0) {
            return taken;
        }
        taken += static_cast<std::size_t>(n);
        sink(std::span<const DdDeviceRecord>(batch, static_cast<std::size_t>(n)));
    }
}

}  // namespace corvane::devices
