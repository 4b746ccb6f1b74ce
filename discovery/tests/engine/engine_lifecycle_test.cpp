// Discovery and command operations on a host without any usable IPv4 address (a lab namespace
// with loopback only): argument refusals, the status they leave, the running flag of a
// receive thread that ended by itself, and the full maximum wait of a search that finds
// nothing. Nothing is sent from here: without an address no socket is made.
#include <chrono>
#include <cstring>
#include <string>

#include "client.h"
#include "dd/dd.h"
#include "lab/gtest.h"
#include "owned_event.h"
#include "pcore/event.h"
#include "pcore/netif.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The check is EXPECT because ASSERT returns without a value, which a function with a result does
// not allow.
std::string statusText(DdClient *c) {
    char buf[DD_TEXT_SIZE];
    EXPECT_EQ(ddGetLastErrorText(c, buf, sizeof buf), 0);
    return buf;
}

// The user pointer must name an int that outlives the discovery. The counter has no lock, so a
// test reads it after ddCancel.
void noteCall(DdClient *, void *user) {
    ++*static_cast<int *>(user);
}

class EngineWithoutAddress : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this test the lab
        // would still be built.
        if (IsSkipped()) {
            return;
        }
        m_lab = std::make_unique<lab::Lab>();
        // Entered before ddOpen and before any discovery, because a new thread inherits the
        // network namespace of the thread that starts it.
        m_inside = std::make_unique<lab::InNamespace>(m_lab->addNamespace("client"));
        // Precondition of every test on this fixture: with a usable address the operations would
        // open sockets, and the expected results would change.
        ASSERT_TRUE(pcore::localIPv4Addresses().empty());
        m_client = ddOpen(DD_SIGNATURE_CRVN);
        ASSERT_NE(m_client, nullptr);
    }
    // Reverse order of SetUp: the client goes while the thread is still inside the namespace, and
    // the thread leaves the namespace before the lab that made it is destroyed.
    void TearDown() override {
        ddClose(m_client);
        m_inside.reset();
        m_lab.reset();
    }
    // Puts a status that no operation of this file would produce, to see who resets it.
    void markStatus() { dd::setStatus(*dd::lookupClient(m_client), 77, "marked"); }

    std::unique_ptr<lab::Lab> m_lab;
    std::unique_ptr<lab::InNamespace> m_inside;
    DdClient *m_client = nullptr;
};

TEST_F(EngineWithoutAddress, SynchronousTimesAreRefusedAfterTheStatusReset) {
    // A zero in either time is refused, and so are two infinite times. An infinite quiet time with
    // a finite maximum is accepted, as the search test below shows with 300 ms.
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {
        {0, 1000}, {1000, 0}, {0, 0}, {DD_INFINITE, DD_INFINITE}};
    for (auto [quiet, max] : refused) {
        SCOPED_TRACE(std::to_string(quiet) + "/" + std::to_string(max));
        // Set again for each pair, so that every refusal has to turn 77 into 0 itself; otherwise
        // the reset of the first pair would hide a missing one later.
        markStatus();
        const auto start = Clock::now();
        EXPECT_EQ(ddDiscoverTimed(m_client, quiet, max), -1);
        EXPECT_LT(Clock::now() - start, 100ms) << "no thread may be started";
        EXPECT_EQ(ddGetLastError(m_client), 0);
        EXPECT_EQ(statusText(m_client), "Operation Successful");
        EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
    }
}

// Unlike the synchronous call above, these refusals come before the status reset, so one mark at
// the start must survive all of them.
TEST_F(EngineWithoutAddress, AsynchronousArgumentRefusalsLeaveTheStatus) {
    int calls = 0;
    markStatus();
    EXPECT_EQ(ddDiscoverWithCallback(m_client, nullptr, &calls), -1);
    EXPECT_EQ(ddDiscoverWithMessage(m_client, reinterpret_cast<DdWindowHandle>(0x1234), 0x402, 0),
              -1);
    EXPECT_EQ(ddDiscoverWithMessage(m_client, nullptr, 0x402, 0), -1);
    EXPECT_EQ(ddDiscoverWithEvent(m_client, nullptr), -1);
    pcore::Event plain;
    EXPECT_EQ(ddDiscoverWithEvent(m_client, &plain), -1) << "not a handle of the event table";
    // This handle was valid until closeEvent, so being non-null and once created is not enough to
    // be accepted.
    const pcore::EventHandle closed = pcore::createEvent();
    pcore::closeEvent(closed);
    EXPECT_EQ(ddDiscoverWithEvent(m_client, closed), -1);
    EXPECT_EQ(ddGetLastError(m_client), 77);
    EXPECT_EQ(statusText(m_client), "marked");
    EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
}

// A started discovery occupies the client until ddCancel, even when its thread has already
// returned. The steps are: start, let the thread end, see new starts refused, cancel, start again.
TEST_F(EngineWithoutAddress, ThreadThatEndedByItselfStillRefusesUntilCancel) {
    dd::test::OwnedEvent event;
    int calls = 0;
    markStatus();
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    // The accepted start replaced the mark 77 with 0, which is why the status is marked again
    // before the refusals.
    EXPECT_EQ(ddGetLastError(m_client), 0);
    std::this_thread::sleep_for(100ms);  // no socket: the thread ends at once
    EXPECT_FALSE(event.tryWait()) << "an asynchronous discovery without sockets never reports";

    markStatus();
    EXPECT_EQ(ddDiscoverWithCallback(m_client, noteCall, &calls), -1);
    // 100/100 are acceptable times, so the -1 comes from the earlier discovery. That check
    // precedes the status reset, unlike the refusal of bad times, which leaves 0.
    EXPECT_EQ(ddDiscoverTimed(m_client, 100, 100), -1);
    EXPECT_EQ(ddGetLastError(m_client), 77) << "a refusal for a running discovery resets nothing";

    const auto start = Clock::now();
    ddCancel(m_client);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
    // Succeeds only because ddCancel cleared the earlier discovery; the same call returned -1
    // before it.
    EXPECT_EQ(ddDiscoverWithCallback(m_client, noteCall, &calls), 0);
    ddCancel(m_client);
    ddCancel(m_client);  // nothing runs: does nothing
    EXPECT_EQ(calls, 0);
}

TEST_F(EngineWithoutAddress, SearchWithoutSocketsLastsTheFullMaximumWait) {
    // With no answer the quiet time does not end the search: 50 ms is well below the 300 ms
    // maximum, yet both rounds must last about 300 ms.
    const std::uint32_t quiets[] = {50, DD_INFINITE};
    for (std::uint32_t quiet : quiets) {
        SCOPED_TRACE(quiet);
        const auto start = Clock::now();
        EXPECT_EQ(ddDiscoverTimed(m_client, quiet, 300), 0);
        const auto took = Clock::now() - start;
        // The limit is 10 ms below the maximum wait to leave room for timer rounding.
        EXPECT_GE(took, 290ms);
        EXPECT_LT(took, 3000ms);
        EXPECT_FALSE(dd::lookupClient(m_client)->running.load())
            << "a synchronous discovery ends Idle";
        EXPECT_EQ(ddGetDeviceCount(m_client), 0);
    }
}

TEST_F(EngineWithoutAddress, CommandsFailAtOnceAndLeaveTheResetStatus) {
    const std::uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};
    DdDeviceRecord record;
    // A fill pattern instead of zeros makes any write by the failed query visible in the size
    // field at the end.
    std::memset(&record, 0xCD, sizeof record);
    std::uint16_t values[4] = {};
    DdExtSettings ext{};
    ext.size = sizeof ext;
    const auto start = Clock::now();
    // Braces evaluate their elements from left to right, and the comma operator runs markStatus
    // before each command. The status read after the loop is therefore the one left by
    // ddSendConfig, the last call.
    const int results[] = {
        (markStatus(), ddQueryDevice(m_client, mac, &record)),
        (markStatus(), ddQueryList(m_client, mac, values, 4)),
        (markStatus(), ddRebootDevice(m_client, mac, "wqtn")),
        (markStatus(), ddSetStaticAddress(m_client, mac, 0x0100000A, 0x00FFFFFF, 0xFE00000A, "w")),
        (markStatus(), ddSetDhcp(m_client, mac, 1, "wqtn")),
        (markStatus(), ddSendConfig(m_client, mac, &ext, "wqtn")),
    };
    // One reply wait lasts 7.5 seconds on the default timings, so a single command that waited
    // would already exceed the limit for all six.
    EXPECT_LT(Clock::now() - start, 1000ms) << "no reply wait without an address";
    for (int r : results) {
        EXPECT_EQ(r, -1);
    }
    EXPECT_EQ(ddGetLastError(m_client), 0);
    EXPECT_EQ(statusText(m_client), "Operation Successful");
    EXPECT_EQ(record.size, 0xCDCDCDCDu) << "the record is written only on success";
}

TEST_F(EngineWithoutAddress, CommandArgumentRefusalsLeaveTheStatus) {
    const std::uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};
    DdDeviceRecord record;
    std::uint16_t values[1];
    // Each call below has exactly one null argument. Valid arguments would also give -1 on this
    // host, so the status tells the cases apart: 77 remains after a refused argument, 0 after a
    // command that got past the reset. One mark is enough, since nothing sets 77 again.
    markStatus();
    EXPECT_EQ(ddQueryDevice(m_client, nullptr, &record), -1);
    EXPECT_EQ(ddQueryDevice(m_client, mac, nullptr), -1);
    EXPECT_EQ(ddQueryList(m_client, nullptr, values, 1), -1);
    EXPECT_EQ(ddQueryList(m_client, mac, nullptr, 1), -1);
    EXPECT_EQ(ddRebootDevice(m_client, mac, nullptr), -1);
    EXPECT_EQ(ddRebootDevice(m_client, nullptr, "wqtn"), -1);
    EXPECT_EQ(ddSetStaticAddress(m_client, mac, 1, 2, 3, nullptr), -1);
    EXPECT_EQ(ddSetDhcp(m_client, nullptr, 1, "wqtn"), -1);
    EXPECT_EQ(ddSendConfig(m_client, mac, nullptr, "wqtn"), -1);
    EXPECT_EQ(ddGetLastError(m_client), 77);
    EXPECT_EQ(statusText(m_client), "marked");
}

}  // namespace
