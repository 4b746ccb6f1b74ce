// The unit setup wizard library (libnetprep.so).
//
// A host program loads the library and calls CNetprepEntry::StartNetprep() on its user-interface
// thread, inside a running QApplication (the library uses the host's application object and
// creates none). The call shows the wizard modally, runs its own event loop until the wizard
// closes, and returns 1 when the user ended it with Finish, 0 otherwise (Cancel, closing the
// window, or no usable application object or thread).
//
// This class is the library's whole interface; nothing else is exported.
#pragma once

#if defined(NETPREP_BUILDING_LIBRARY)
#define NETPREP_EXPORT __attribute__((visibility("default")))
#else
#define NETPREP_EXPORT
#endif

class NETPREP_EXPORT CNetprepEntry {
public:
    CNetprepEntry();
    CNetprepEntry(const CNetprepEntry &other);
    virtual ~CNetprepEntry();
    // Copies nothing: the object has no state.
    CNetprepEntry &operator=(const CNetprepEntry &other);

    // Runs the wizard modally; 1 after Finish, 0 otherwise.
    unsigned char StartNetprep();
};
