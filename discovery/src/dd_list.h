// DdList: a lock-protected FIFO of distinct pointer-sized values.
//
// Used for the process-wide client registry (client pointers), a client's result list
// (DdResponse pointers) and a reply's value list (16-bit values). Every operation holds the
// list's lock for its whole duration. The lock is re-entrant so that a find() predicate, or a
// caller holding lock() for a compound step, may call other operations of the same list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

class DdList {
public:
    using Value = std::uintptr_t;

    DdList() = default;
    DdList(const DdList &) = delete;
    DdList &operator=(const DdList &) = delete;

    // Appends at the tail. A value already in the list is refused (false) and the list stays
    // as it was.
    bool append(Value value) {
        std::lock_guard lock(m_mutex);
        if (!m_index.insert(value).second) {
            return false;
        }
        try {
            m_values.push_back(value);
        } catch (...) {
            m_index.erase(value);
            throw;
        }
        return true;
    }

    // Removes and returns the head; 0 when the list is empty.
    Value takeHead() {
        std::lock_guard lock(m_mutex);
        if (m_head == m_values.size()) {
            return 0;
        }
        Value v = m_values[m_head++];
        m_index.erase(v);
        if (m_head == m_values.size()) {
            m_values.clear();  // keeps the capacity for the next burst
            m_head = 0;
        } else if (m_head >= kCompactAfter && m_head * 2 >= m_values.size()) {
            m_values.erase(m_values.begin(), m_values.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        return v;
    }

    // The value at index; 0 when index is out of range.
    Value at(std::size_t index) const {
        std::lock_guard lock(m_mutex);
        return index < m_values.size() - m_head ? m_values[m_head + index] : 0;
    }

    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_values.size() - m_head;
    }

    bool contains(Value value) const {
        std::lock_guard lock(m_mutex);
        return m_index.count(value) != 0;
    }

    // The first value, from the head, for which pred(value) is true; 0 when none is.
    template <class Pred>
    Value find(Pred &&pred) const {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = m_head; i < m_values.size(); ++i) {
            if (pred(m_values[i])) {
                return m_values[i];
            }
        }
        return 0;
    }

    // Removes the value; false when it was not in the list.
    bool remove(Value value) {
        std::lock_guard lock(m_mutex);
        if (m_index.count(value) == 0) {
            return false;
        }
        for (auto it = m_values.begin() + static_cast<std::ptrdiff_t>(m_head); it != m_values.end();
             ++it) {
            if (*it == value) {
                m_values.erase(it);
                m_index.erase(value);
                return true;
            }
        }
        return false;
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        if (m_values.empty()) {
            return;  // the common case for a reply's value list: nothing to free
        }
        m_values.clear();
        m_head = 0;
        m_index.clear();
    }

    // The list's lock, for a caller that needs several operations as one atomic step
    // (e.g. "append unless a record with this MAC is already waiting").
    std::recursive_mutex &lock() const { return m_mutex; }

private:
    // Taken values before m_head are dropped in one step once they are the larger part, so a
    // long drain costs amortised constant time per value.
    static constexpr std::size_t kCompactAfter = 64;

    mutable std::recursive_mutex m_mutex;
    // The values in order from m_values[m_head]. A vector allocates nothing while empty, which
    // keeps a fresh reply (whose value list is nearly always empty) to one allocation.
    std::vector<Value> m_values;
    std::size_t m_head = 0;
    // The same values as m_values, so that the duplicate test of append() and contains() stay
    // constant-time when a burst of thousands of replies fills a result list.
    std::unordered_set<Value> m_index;
};
