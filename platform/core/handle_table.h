// A process-wide table of handles: opaque values, never reused while the process runs, that name
// shared entries. Looking a handle up fails cleanly once it was removed. Window and event
// handles both live in one of these.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pcore {

template <class Entry>
class HandleTable {
public:
    // first: the first handle's value, so that tables give handles from different ranges.
    explicit HandleTable(std::uintptr_t first) : m_next(first) {}

    void *add(std::shared_ptr<Entry> entry) {
        std::lock_guard lock(m_mutex);
        m_next += 0x10;
        auto handle = reinterpret_cast<void *>(m_next);
        m_entries.emplace(handle, std::move(entry));
        return handle;
    }

    // False when the handle names nothing. The entry is released outside the lock.
    bool remove(void *handle) {
        std::shared_ptr<Entry> doomed;
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(handle);
        if (it == m_entries.end()) {
            return false;
        }
        doomed = std::move(it->second);
        m_entries.erase(it);
        return true;
    }

    // The entry, shared so that a removal meanwhile cannot free it under the caller.
    std::shared_ptr<Entry> find(void *handle) const {
        if (handle == nullptr) {
            return nullptr;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(handle);
        return it == m_entries.end() ? nullptr : it->second;
    }

    // Calls use(entry) under the table's lock, so the entry cannot be removed meanwhile; false
    // (and no call) when the handle names nothing.
    template <class Use>
    bool withEntry(void *handle, Use &&use) const {
        if (handle == nullptr) {
            return false;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(handle);
        if (it == m_entries.end()) {
            return false;
        }
        use(*it->second);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<void *, std::shared_ptr<Entry>> m_entries;
    std::uintptr_t m_next;
};

}  // namespace pcore
