// The owner of one discovery client: ddOpen at construction, ddClose at destruction, the
// client's last status as values. Every program over dd.h holds its clients through this.
#pragma once

#include <cstdint>
#include <string>

#include "dd/dd.h"

namespace corvane::devices {

class Client {
public:
    explicit Client(std::uint32_t signature = DD_SIGNATURE_CRVN) : m_client(ddOpen(signature)) {}
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    Client(Client &&other) noexcept : m_client(other.m_client) { other.m_client = nullptr; }
    Client &operator=(Client &&other) noexcept {
        if (this != &other) {
            close();
            m_client = other.m_client;
            other.m_client = nullptr;
        }
        return *this;
    }

    // Null when ddOpen refused (a signature of 0, no resources).
    DdClient *get() const { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }

    // The last status code and message (ddGetLastError, ddGetLastErrorText): the device's error
    // number and text after a refused command.
    int code() const { return ddGetLastError(m_client); }
    std::string message() const;

private:
    void close() {
        if (m_client != nullptr) {
            ddClose(m_client);
            m_client = nullptr;
        }
    }

    DdClient *m_client;
};

}  // namespace corvane::devices
