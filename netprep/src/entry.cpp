// The exported entry: runs one wizard on the caller's thread.
#include "netprep/netprep.h"
#include "netprep/wizard/wizard.h"

CNetprepEntry::CNetprepEntry() = default;
CNetprepEntry::CNetprepEntry(const CNetprepEntry &) {}
CNetprepEntry::~CNetprepEntry() = default;
CNetprepEntry &CNetprepEntry::operator=(const CNetprepEntry &) {
    return *this;
}

unsigned char CNetprepEntry::StartNetprep() {
    return netprep::runWizard() ? 1 : 0;
}
