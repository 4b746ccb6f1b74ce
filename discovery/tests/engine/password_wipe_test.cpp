// The device commands leave no copy of the password in memory they give back to the heap.
// Built like a program that uses the library (the public header dd/dd.h and the shipped
// libdd.so). This program replaces the global operator new and delete, the seam through which
// the library's vectors and strings get and return memory: every block returned while the
// commands run is searched for the password before it is freed. The commands go to the device
// simulator in a lab network, which logs the password length it received.
#include <dd/dd.h>

#include <malloc.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"

namespace {

// Only ever in this static array and on the stack: a heap block holding it came from the
// library.
constexpr char kSecret[] = "wipe-check-5f3a91c7";
constexpr std::size_t kSecretLength = sizeof kSecret - 1;

std::atomic<bool> g_scanning{false};
std::atomic<int> g_freedWithSecret{0};

void release(void *p) noexcept {
    if (p != nullptr && g_scanning.load(std::memory_order_relaxed)) {
        const std::size_t n = malloc_usable_size(p);
        if (n >= kSecretLength && ::memmem(p, n, kSecret, kSecretLength) != nullptr) {
            ++g_freedWithSecret;
        }
    }
    std::free(p);
}

void *obtain(std::size_t n) {
    if (void *p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t n) {
    return obtain(n);
}
void *operator new[](std::size_t n) {
    return obtain(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    release(p);
}

namespace {

using Json = nlohmann::json;

constexpr std::uint8_t kDevice[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};

std::uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class DdPasswordWipe : public lab::LabTest {};

TEST_F(DdPasswordWipe, CommandsFreeNoCopyOfThePassword) {
    lab::Lab lab(lab::Topology::OneAddress);
    const Json device{
        {"mac", "00:20:4a:00:00:01"}, {"ip", "10.200.1.50"},  {"mask", "255.255.255.0"},
        {"gateway", "10.200.1.254"},  {"name", "wipe"},       {"modelId", 2},
        {"password", "lab-secret"},   {"rebootDowntimeMs", 0}};
    lab::Devsim sim = lab.startDevsim({}, Json::array({device}).dump());
    lab::InNamespace inside(lab.client());
    lab::requireLabNamespace();
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_NE(client, nullptr);

    // The check sees a copy that is freed as it is: the seam is live.
    g_scanning = true;
    {
        auto copy = std::make_unique<char[]>(kSecretLength + 1);
        std::memcpy(copy.get(), kSecret, kSecretLength + 1);
    }
    g_scanning = false;
    ASSERT_EQ(g_freedWithSecret.load(), 1) << "the replaced operator delete is not used";
    g_freedWithSecret = 0;

    // The password is not the device's: each command is sent, answered with a refusal, and
    // changes nothing.
    DdExtSettings ext{};
    ext.mask = DD_EXT2;
    ext.ext2Value = 7;
    g_scanning = true;
    const int results[] = {
        ddRebootDevice(client, kDevice, kSecret),
        ddSetStaticAddress(client, kDevice, ip("10.200.1.60"), ip("255.255.255.0"),
                           ip("10.200.1.254"), kSecret),
        ddSetDhcp(client, kDevice, 1, kSecret),
        ddSendConfig(client, kDevice, &ext, kSecret),
    };
    ddClose(client);
    g_scanning = false;
    EXPECT_EQ(g_freedWithSecret.load(), 0) << "memory freed with the password in it";

    for (int r : results) {
        EXPECT_GT(r, 0) << "no refusal: the command did not reach the device";
    }
    // The device received the password with each command.
    int carried = 0;
    for (const std::string &line : sim.logLines()) {
        const Json j = Json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("passwordLength", 0) == static_cast<int>(kSecretLength)) {
            ++carried;
        }
    }
    EXPECT_EQ(carried, 4);
}

}  // namespace
