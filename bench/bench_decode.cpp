// Decoding one typical discovery reply: every record tag, about 200 bytes on the wire, in the
// zero-filled 1456-byte receive buffer.
//
//   BM_DecodeReply           the decoder alone, handed a fresh response (docs/benchmarks.md)
//   BM_ResetAndDecodeReply   plus resetting the response to fresh first (the command exchange)
//   BM_NewDecodeFreeReply    plus allocating and freeing it (the receive thread, per datagram)
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "response.h"
#include "wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void field(Bytes &out, std::uint8_t tag, std::initializer_list<std::uint8_t> value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value);
}

void text(Bytes &out, std::uint8_t tag, std::string_view s) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// A device-information reply as a device sends it: all record tags 1 to 8 and 11 to 18 and
// the extended settings block.
std::array<std::uint8_t, dd::wire::kReceiveBufferSize> typicalReplyBuffer(std::size_t &length) {
    Bytes body;
    field(body, 1, {0x00, 0x20, 0x4A, 0x8C, 0x11, 0x3F});
    field(body, 2, {192, 168, 10, 57});
    field(body, 3, {255, 255, 255, 0});
    text(body, 4, "Line 7 packing station, west");
    text(body, 5, "Hall B / rack 3 / slot 12");
    field(body, 6, {3});
    field(body, 7, {1});
    text(body, 8, "V6.10.0.4 (2023-11-02)");
    field(body, 11, {192, 168, 10, 1});
    field(body, 12, {0x00, 0x00});
    text(body, 13, "Hublink QX 32");
    field(body, 14, {0x01, 0x2C});
    field(body, 15, {10, 0, 0, 57});
    field(body, 16, {0});
    field(body, 18, {32});
    field(body, 224, {0x43, 0x52, 0x56, 0x4E, 0x2D, 0x51, 0x58, 0x33, 0x32, 0x2D,
                      0x30, 0x37, 0x31, 0x31, 0x35, 0x38, 0x32, 0x00, 0x00, 0x01});
    field(body, 225, {0x00, 0x10});
    field(body, 227, {0x01, 0x00});
    field(body, 228, {0x00, 0x03});
    field(body, 229, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    field(body, 230, {0x27, 0x10});

    std::array<std::uint8_t, dd::wire::kReceiveBufferSize> buffer{};
    const std::uint8_t header[8] = {0x43,
                                    0x52,
                                    0x56,
                                    0x4E,
                                    0x00,
                                    0x02,
                                    static_cast<std::uint8_t>(body.size() >> 8),
                                    static_cast<std::uint8_t>(body.size())};
    std::copy(std::begin(header), std::end(header), buffer.begin());
    std::copy(body.begin(), body.end(), buffer.begin() + 8);
    length = 8 + body.size();
    return buffer;
}

void checkDecodes(const std::array<std::uint8_t, dd::wire::kReceiveBufferSize> &buffer) {
    DdResponse r(DD_SIGNATURE_CRVN);
    if (!dd::wire::decodeReply(DD_SIGNATURE_CRVN, buffer, dd::wire::kDeviceInfo, r) ||
        r.record.presentMask != 0xFFFF || r.record.extSettings.mask != 0x3F) {
        std::abort();  // the benchmark must measure an accepted, complete reply
    }
}

void BM_ResetAndDecodeReply(benchmark::State &state) {
    std::size_t length = 0;
    const auto buffer = typicalReplyBuffer(length);
    checkDecodes(buffer);
    DdResponse r(DD_SIGNATURE_CRVN);
    for (auto _ : state) {
        r.reset(DD_SIGNATURE_CRVN);
        const bool ok = dd::wire::decodeReply(DD_SIGNATURE_CRVN, buffer, dd::wire::kDeviceInfo, r);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    state.counters["reply_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_ResetAndDecodeReply);

// The decoder alone: it is handed a fresh response each time. Batches of fresh responses are
// prepared outside the timed region (their memory is not hot, which makes this pessimistic).
void BM_DecodeReply(benchmark::State &state) {
    std::size_t length = 0;
    const auto buffer = typicalReplyBuffer(length);
    constexpr std::size_t kBatch = 512;
    std::vector<std::unique_ptr<DdResponse>> fresh;
    for (std::size_t i = 0; i < kBatch; ++i) {
        fresh.push_back(std::make_unique<DdResponse>(DD_SIGNATURE_CRVN));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            for (auto &r : fresh) {
                r->reset(DD_SIGNATURE_CRVN);
            }
            next = 0;
            state.ResumeTiming();
        }
        const bool ok =
            dd::wire::decodeReply(DD_SIGNATURE_CRVN, buffer, dd::wire::kDeviceInfo, *fresh[next++]);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
    state.counters["reply_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_DecodeReply);

void BM_NewDecodeFreeReply(benchmark::State &state) {
    std::size_t length = 0;
    const auto buffer = typicalReplyBuffer(length);
    for (auto _ : state) {
        DdResponse *r = dd::newResponse(DD_SIGNATURE_CRVN);
        const bool ok = dd::wire::decodeReply(DD_SIGNATURE_CRVN, buffer, dd::wire::kDeviceInfo, *r);
        benchmark::DoNotOptimize(ok);
        delete r;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_NewDecodeFreeReply);

}  // namespace

BENCHMARK_MAIN();
