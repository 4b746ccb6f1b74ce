// Client lifecycle, the live-handle registry, the status scheme and taking waiting records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "dd/dd.h"
#include "owned_event.h"
#include "pcore/event.h"
#include "pcore/netif.h"
#include "pcore/window.h"

namespace {

// Target MAC for the device calls in InvalidHandlesFail, each of which must be refused because of
// its handle.
const std::uint8_t kMac[6] = {0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};

// Puts a record with the given first MAC byte into the client's result list.
void addWaiting(DdClient *handle, std::uint8_t tag) {
    DdClient *client = dd::lookupClient(handle);
    // ASSERT_* returns from this helper only, so a failure here is recorded but the calling test
    // goes on.
    ASSERT_NE(client, nullptr);
    DdResponse *r = dd::newResponse(client->signature);
    ASSERT_NE(r, nullptr);
    r->record.macAddress[0] = tag;
    // No datagram is decoded here, so the mask is set by hand. The other fields keep what
    // newResponse gave them, and GetDevicesTakesInArrivalOrder relies on that when it checks size
    // and signature.
    r->record.presentMask = DD_HAS_MAC;
    // The list stores plain values, so the pointer is cast to go in. Once appended, the response
    // belongs to the client's list, and this helper must not free it.
    ASSERT_TRUE(client->results.append(reinterpret_cast<DdList::Value>(r)));
}

// Uses EXPECT_EQ because ASSERT_* needs a function returning void. The buffer has DD_TEXT_SIZE
// bytes, room for the longest message and its NUL.
std::string lastText(DdClient *c) {
    char buf[DD_TEXT_SIZE];
    EXPECT_EQ(ddGetLastErrorText(c, buf, sizeof buf), 0);
    return buf;
}

TEST(DdClientLifecycle, OpenRefusesSignatureZero) {
    EXPECT_EQ(ddOpen(0), nullptr);
}

TEST(DdClientLifecycle, OpenRegistersWithFreshState) {
    // Socket users are counted against this starting value, not against zero, so the test holds
    // even if something else in the process is already a user.
    const int usersBefore = pcore::socketUsers();
    for (std::uint32_t sig : {DD_SIGNATURE_CRVN, DD_SIGNATURE_VAMU, 1u, 0xFFFFFFFFu}) {
        DdClient *c = ddOpen(sig);
        ASSERT_NE(c, nullptr);
        const DdClient *state = dd::lookupClient(c);
        ASSERT_NE(state, nullptr);
        // The state is reached through lookupClient and only its handle field is compared with c.
        // The handle itself is never dereferenced.
        EXPECT_EQ(state->handle, c);
        EXPECT_EQ(pcore::socketUsers(), usersBefore + 1);
        EXPECT_EQ(state->signature, sig);
        // The defaults are written as literals, not as kMulticastTtl, kPort and
        // kGroupAddressHostOrder, so changing a constant in wire.h does not silently change what
        // this test expects.
        EXPECT_EQ(state->ttl, 64);
        EXPECT_EQ(state->port, 2362);
        EXPECT_EQ(state->groupAddressHostOrder, 0xE0000580u);
        EXPECT_EQ(state->timings.commandPollMs, 200u);
        EXPECT_EQ(state->timings.commandReplyWaitMs, 7500u);
        EXPECT_EQ(state->timings.discoveryPollMs, 200u);
        EXPECT_FALSE(state->running.load());
        EXPECT_EQ(ddGetLastError(c), 0);
        EXPECT_EQ(lastText(c), "Operation Successful");
        EXPECT_EQ(ddGetDeviceCount(c), 0);
        ddClose(c);
        EXPECT_EQ(dd::lookupClient(c), nullptr);
        EXPECT_EQ(pcore::socketUsers(), usersBefore);
    }
}

TEST(DdClientLifecycle, ClientsAreIndependent) {
    DdClient *a = ddOpen(DD_SIGNATURE_CRVN);
    DdClient *b = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Client a gets both a waiting record and a failed status. Client b has the same signature, so
    // results or status shared by signature would show up in b.
    addWaiting(a, 1);
    dd::setStatus(*dd::lookupClient(a), 5, "a failed");
    EXPECT_EQ(ddGetDeviceCount(b), 0);
    EXPECT_EQ(ddGetLastError(b), 0);
    // Closing a while its record still waits must neither unregister b nor change its status.
    ddClose(a);
    EXPECT_NE(dd::lookupClient(b), nullptr);
    EXPECT_EQ(ddGetLastError(b), 0);
    ddClose(b);
}

// A closed handle stays closed even when the next client is built in the same memory: the
// stale handle must not reach the new client.
TEST(DdClientHandles, ClosedHandleNeverNamesALaterClient) {
    DdClient *old = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(old, nullptr);
    ddClose(old);
    std::vector<DdClient *> later;
    for (int i = 0; i < 16; ++i) {  // enough that the allocator hands the old memory back
        later.push_back(ddOpen(DD_SIGNATURE_VAMU));
        ASSERT_NE(later.back(), nullptr);
        EXPECT_NE(later.back(), old);
        // Status 9 marks each later client as live and untouched. A fresh client reports 0 and an
        // invalid handle -1, so the loop at the end can tell the three apart.
        dd::setStatus(*dd::lookupClient(later.back()), 9, "in use");
    }
    EXPECT_EQ(dd::lookupClient(old), nullptr);
    EXPECT_EQ(ddGetLastError(old), -1);
    ddClose(old);  // does nothing
    for (DdClient *c : later) {
        EXPECT_EQ(ddGetLastError(c), 9) << "closing the stale handle touched a live client";
        ddClose(c);
    }
}

// Every operation given a handle that is not open fails cleanly and touches nothing.
TEST(DdClientHandles, InvalidHandlesFail) {
    DdClient *closed = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(closed, nullptr);
    ddClose(closed);
    // A never-opened "handle": any address that the registry does not know.
    static int notAClient = 0;
    auto *foreign = reinterpret_cast<DdClient *>(&notAClient);

    dd::test::OwnedEvent event;
    struct NullSink : pcore::MessageSink {
        void deliver(std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    };
    pcore::WindowHandle window = pcore::registerWindow(std::make_shared<NullSink>());
    DdDeviceRecord record{};
    std::uint16_t values[4] = {};
    DdExtSettings settings{};
    const std::vector<std::pair<const char *, std::function<int(DdClient *)>>> calls = {
        {"ddGetLastError", [](DdClient *c) { return ddGetLastError(c); }},
        {"ddGetLastErrorText",
         [](DdClient *c) {
             char buf[8] = "x";
             const int rc = ddGetLastErrorText(c, buf, sizeof buf);
             EXPECT_STREQ(buf, "x");
             return rc;
         }},
        {"ddGetDeviceCount", [](DdClient *c) { return ddGetDeviceCount(c); }},
        {"ddDiscoverAgain", [](DdClient *c) { return ddDiscoverAgain(c); }},
        {"ddGetDevices", [&](DdClient *c) { return ddGetDevices(c, &record, 1); }},
        {"ddDiscover", [](DdClient *c) { return ddDiscover(c); }},
        {"ddDiscoverTimed", [](DdClient *c) { return ddDiscoverTimed(c, 10, 10); }},
        {"ddDiscoverWithCallback",
         [](DdClient *c) {
             return ddDiscoverWithCallback(
                 c, [](DdClient *, void *) {}, nullptr);
         }},
        {"ddDiscoverWithMessage",
         [&](DdClient *c) { return ddDiscoverWithMessage(c, window, 0x402, 0); }},
        {"ddDiscoverWithEvent",
         [&](DdClient *c) { return ddDiscoverWithEvent(c, event.handle()); }},
        {"ddQueryDevice", [&](DdClient *c) { return ddQueryDevice(c, kMac, &record); }},
        {"ddWaitForDevice",
         [&](DdClient *c) { return ddWaitForDevice(c, kMac, 250, 1000, &record); }},
        {"ddQueryList", [&](DdClient *c) { return ddQueryList(c, kMac, values, 4); }},
        {"ddRebootDevice", [](DdClient *c) { return ddRebootDevice(c, kMac, "pw"); }},
        {"ddSetStaticAddress",
         [](DdClient *c) { return ddSetStaticAddress(c, kMac, 1, 2, 3, "pw"); }},
        {"ddSetDhcp", [](DdClient *c) { return ddSetDhcp(c, kMac, 1, "pw"); }},
        {"ddSendConfig", [&](DdClient *c) { return ddSendConfig(c, kMac, &settings, "pw"); }},
    };
    for (DdClient *handle : {static_cast<DdClient *>(nullptr), closed, foreign}) {
        for (const auto &[name, call] : calls) {
            EXPECT_EQ(call(handle), -1) << name;
        }
        ddCancel(handle);
        ddClose(handle);
    }
    pcore::unregisterWindow(window);
    EXPECT_EQ(record.size, 0u);  // nothing was written
    EXPECT_EQ(notAClient, 0);
}

TEST(DdClientStatus, LastErrorTextBuffers) {
    DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(c, nullptr);
    struct Case {
        std::uint32_t size;
        int result;
        const char *text;
    };
    // The text is cut to size - 1 characters and always ends in a NUL. "Operation Successful" has
    // 20 characters, so 21 is the smallest size that holds it whole, and size 10 leaves the 9
    // characters of "Operation".
    const Case cases[] = {
        {1, 0, ""},
        {2, 0, "O"},
        {10, 0, "Operation"},
        {21, 0, "Operation Successful"},
        {256, 0, "Operation Successful"},
    };
    for (const Case &k : cases) {
        // One byte more than the size passed in, filled with '#'. That last byte is the guard: for
        // size 10 it is buf[10], which must still be '#' afterwards.
        std::vector<char> buf(k.size + 1, '#');
        EXPECT_EQ(ddGetLastErrorText(c, buf.data(), k.size), k.result) << k.size;
        EXPECT_STREQ(buf.data(), k.text) << k.size;
        EXPECT_EQ(buf[k.size], '#') << "wrote past the buffer, size " << k.size;
    }
    char one = 'x';
    // Size 0 has no room even for the NUL, so it is refused rather than treated as a cut to
    // nothing.
    EXPECT_EQ(ddGetLastErrorText(c, &one, 0), -1);
    EXPECT_EQ(one, 'x');
    EXPECT_EQ(ddGetLastErrorText(c, nullptr, 10), -1);
    ddClose(c);
}

TEST(DdClientStatus, SetAndReset) {
    DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(c, nullptr);
    dd::setStatus(*dd::lookupClient(c), 12, "wrong password");
    EXPECT_EQ(ddGetLastError(c), 12);
    EXPECT_EQ(lastText(c), "wrong password");
    // Messages are cut to 255 characters.
    dd::setStatus(*dd::lookupClient(c), 1, std::string(400, 'm'));
    EXPECT_EQ(lastText(c), std::string(255, 'm'));
    dd::setStatus(*dd::lookupClient(c), 0, "");
    // An empty message stays empty even with code 0. The default text comes back only through
    // resetStatus.
    EXPECT_EQ(lastText(c), "");
    dd::resetStatus(*dd::lookupClient(c));
    EXPECT_EQ(ddGetLastError(c), 0);
    EXPECT_EQ(lastText(c), "Operation Successful");
    ddClose(c);
}

TEST(DdClientResults, GetDevicesTakesInArrivalOrder) {
    DdClient *c = ddOpen(DD_SIGNATURE_VAMU);
    ASSERT_NE(c, nullptr);
    for (std::uint8_t tag : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        addWaiting(c, tag);
    }
    EXPECT_EQ(ddGetDeviceCount(c), 3);

    DdDeviceRecord out[4];
    // The 0xAB filler makes untouched records recognisable: a 4-byte size that was never written
    // reads 0xABABABAB.
    std::memset(out, 0xAB, sizeof out);
    // Takes two of the three waiting records, the oldest first. They leave the list, so the count
    // falls to 1 and the next call starts at record 3.
    EXPECT_EQ(ddGetDevices(c, out, 2), 2);
    EXPECT_EQ(out[0].macAddress[0], 1);
    EXPECT_EQ(out[1].macAddress[0], 2);
    EXPECT_EQ(out[0].size, DD_RECORD_SIZE);
    EXPECT_EQ(out[0].signature, DD_SIGNATURE_VAMU);
    EXPECT_EQ(out[0].extSettings.size, DD_EXT_SETTINGS_SIZE);
    EXPECT_EQ(out[2].size, 0xABABABABu);  // only maxCount records are written
    EXPECT_EQ(ddGetDeviceCount(c), 1);

    // More room than records: returns what waited, leaves the list empty.
    EXPECT_EQ(ddGetDevices(c, out, 4), 1);
    EXPECT_EQ(out[0].macAddress[0], 3);
    EXPECT_EQ(out[1].macAddress[0], 2);  // untouched
    EXPECT_EQ(ddGetDeviceCount(c), 0);
    // An empty list is not an error: the result is 0, while -1 is kept for refused arguments and
    // handles.
    EXPECT_EQ(ddGetDevices(c, out, 4), 0);
    ddClose(c);
}

TEST(DdClientResults, GetDevicesRefusals) {
    DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(c, nullptr);
    addWaiting(c, 9);
    DdDeviceRecord out{};
    // Both refusals must come before anything is taken from the list, otherwise the waiting record
    // would be lost to the caller.
    EXPECT_EQ(ddGetDevices(c, &out, 0), -1);
    EXPECT_EQ(ddGetDevices(c, nullptr, 1), -1);
    EXPECT_EQ(ddGetDeviceCount(c), 1);  // nothing taken
    EXPECT_EQ(out.size, 0u);
    // Closing frees what still waits (the sanitizer build reports a leak otherwise).
    addWaiting(c, 10);
    ddClose(c);
}

TEST(DdClientResults, DiscardFreesEverything) {
    DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(c, nullptr);
    for (std::uint8_t tag : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        addWaiting(c, tag);
    }
    dd::discardResults(*dd::lookupClient(c));
    // The client stays open and usable after the discard. The count shows only that the list is
    // empty; a response left unfreed would show in a leak-checking run.
    EXPECT_EQ(ddGetDeviceCount(c), 0);
    ddClose(c);
}

TEST(DdClientResponse, FreshState) {
    DdResponse r(DD_SIGNATURE_CRVN);
    // Dirties the record, the reply fields and the value list first, so that reset has to clear
    // old contents and not merely fill in an already zeroed object.
    r.record.presentMask = 0xFFFF;
    r.record.name[0] = 'x';
    r.replyMask = 0xF;
    r.replyStatus = 1;
    r.replyCode = 2;
    r.replyText[0] = 'y';
    r.valueList.append(5);
    r.reset(DD_SIGNATURE_VAMU);
    DdDeviceRecord zero{};
    // The sizes are literals, which pins the record layout that callers see: a field added to
    // DdDeviceRecord makes this comparison fail.
    zero.size = 1144;
    zero.textSize = 256;
    zero.signature = DD_SIGNATURE_VAMU;
    zero.extSettings.size = 64;
    // Compares the raw bytes of the whole record, so the stale mask and name must be gone and only
    // the four fields set above may differ from zero.
    EXPECT_EQ(std::memcmp(&r.record, &zero, sizeof zero), 0);
    EXPECT_EQ(r.replyMask, 0u);
    EXPECT_EQ(r.replyStatus, 0);
    EXPECT_EQ(r.replyCode, 0);
    EXPECT_EQ(r.replyText[0], '\0');
    EXPECT_EQ(r.valueList.count(), 0u);
}

TEST(DdClientTimings, InternalKnobOnlyForLiveClients) {
    DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(c, nullptr);
    // Three different values, in the order command poll, command reply wait, discovery poll, so
    // that a swapped pair would be noticed.
    dd::setClientTimings(c, dd::ClientTimings{10, 300, 20});
    const DdClient *state = dd::lookupClient(c);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->timings.commandPollMs, 10u);
    EXPECT_EQ(state->timings.commandReplyWaitMs, 300u);
    EXPECT_EQ(state->timings.discoveryPollMs, 20u);
    ddClose(c);
    dd::setClientTimings(c, dd::ClientTimings{});  // closed: ignored, nothing touched
}

// Registry lookups from many threads while clients open and close.
TEST(DdClientRegistry, ConcurrentOpenCloseLookup) {
    // Stays open throughout, so each thread can check that registering and removing other clients
    // never hides an existing one.
    DdClient *stable = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(stable, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The threads only count failures, and the main thread asserts once after joining them.
        // Together they make 4 x 200 = 800 open and close rounds.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                DdClient *c = ddOpen(DD_SIGNATURE_CRVN);
                // The order of the tests matters: the null checks come first, so handle is read
                // only after a lookup has succeeded. Each thread closes only its own client, so c
                // stays registered until its ddClose.
                if (c == nullptr || dd::lookupClient(c) == nullptr ||
                    dd::lookupClient(c)->handle != c || dd::lookupClient(stable) == nullptr) {
                    ++failures;
                }
                ddClose(c);
            }
        });
    }
    // All threads must end before failures is read and stable is closed, since they use both by
    // reference.
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(dd::lookupClient(stable), nullptr);
    ddClose(stable);
}

}  // namespace
