#include "corvane/devices/search.h"

#include <algorithm>

namespace corvane::devices {

QuietDeadline::QuietDeadline(SteadyClock::time_point start, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds max)
    : QuietDeadline(start, quiet, max, max) {}

QuietDeadline::QuietDeadline(SteadyClock::time_point start, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds max, std::chrono::milliseconds first)
    : m_quiet(quiet),
      m_deadline(start + max),
      m_firstDeadline(std::min(m_deadline, start + first)) {}

void QuietDeadline::reply(SteadyClock::time_point at) {
    m_last = m_any ? std::max(m_last, at) : at;
    m_any = true;
}

SteadyClock::time_point QuietDeadline::end() const {
    return m_any ? std::min(m_deadline, m_last + m_quiet) : m_firstDeadline;
}

RunningSearch::Round RunningSearch::next(const std::vector<std::uint32_t> &addresses) {
    if (m_searching && addresses == m_searched && ddDiscoverAgain(m_client) == 0) {
        return Round::Again;
    }
    if (m_searching) {
        ddCancel(m_client);
        m_callback(m_client, m_userData);  // what waits from the search that ends
    }
    m_searching = ddDiscoverWithCallback(m_client, m_callback, m_userData) == 0;
    m_searched = addresses;
    return m_searching ? Round::Started : Round::Failed;
}

void RunningSearch::stop() {
    if (m_searching) {
        ddCancel(m_client);
        m_searching = false;
    }
}

}  // namespace corvane::devices
