// An event handle of the platform core's table that a test owns for its scope.
#pragma once

#include <cstdint>

#include "pcore/event.h"

namespace dd::test {

class OwnedEvent {
public:
    explicit OwnedEvent(bool manualReset = false) : m_handle(pcore::createEvent(manualReset)) {}
    ~OwnedEvent() { close(); }
    OwnedEvent(const OwnedEvent &) = delete;
    OwnedEvent &operator=(const OwnedEvent &) = delete;

    pcore::EventHandle handle() const { return m_handle; }
    bool wait(std::uint32_t timeoutMs) {
        return pcore::waitEvent(m_handle, timeoutMs) == pcore::WaitResult::Signalled;
    }
    bool tryWait() { return wait(0); }
    void close() {
        if (m_handle != nullptr) {
            pcore::closeEvent(m_handle);
            m_handle = nullptr;
        }
    }

private:
    pcore::EventHandle m_handle;
};

}  // namespace dd::test
