#include "corvane/devices/client.h"

namespace corvane::devices {

std::string Client::message() const {
    char buffer[256] = {};
    if (ddGetLastErrorText(m_client, buffer, sizeof buffer) != 0) {
        return {};
    }
    return buffer;
}

}  // namespace corvane::devices
