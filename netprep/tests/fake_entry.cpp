// A stand-in wizard library for the host program's tests: its StartNetprep returns the number
// in NETPREP_FAKE_RESULT (0 when unset) without showing anything.
#include <cstdlib>

#include "netprep/netprep.h"

CNetprepEntry::CNetprepEntry() = default;
CNetprepEntry::CNetprepEntry(const CNetprepEntry &) {}
CNetprepEntry::~CNetprepEntry() = default;
CNetprepEntry &CNetprepEntry::operator=(const CNetprepEntry &) {
    return *this;
}
unsigned char CNetprepEntry::StartNetprep() {
    const char *value = std::getenv("NETPREP_FAKE_RESULT");
    return static_cast<unsigned char>(value != nullptr ? std::atoi(value) : 0);
}
