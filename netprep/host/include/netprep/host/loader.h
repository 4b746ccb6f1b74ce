// Loads the wizard library at run time and runs its entry, as a host program does: by the
// exported class's decorated names, so the host links nothing of the library.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>

#include "netprep/netprep.h"

namespace netprep::host {

// The name the library is installed under, its SONAME (found through the loader's search path
// and, in the build tree, the host's run path).
inline constexpr const char *kLibraryName = "libnetprep.so.1";

class Library {
public:
    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    // The library stays loaded for the rest of the process: Qt keeps pointers into it (its
    // resources and accessibility factory) until the application ends.
    ~Library() = default;

    // Loads the library (a name looked up as the loader does, or a path) and finds the entry.
    // False with error() set when it is missing or lacks the entry.
    bool load(const std::string &nameOrPath) {
        m_handle = dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (m_handle == nullptr) {
            const char *why = dlerror();
            m_error = "cannot load " + nameOrPath + ": " + (why != nullptr ? why : "unknown error");
            return false;
        }
        if (!symbol("_ZN13CNetprepEntryC1Ev", m_construct) ||
            !symbol("_ZN13CNetprepEntryD1Ev", m_destroy) ||
            !symbol("_ZN13CNetprepEntry12StartNetprepEv", m_start)) {
            m_error = nameOrPath + " is not the wizard library: " + m_error;
            return false;
        }
        return true;
    }

    const std::string &error() const { return m_error; }

    // Constructs a CNetprepEntry, calls StartNetprep and destroys the object; its result (1
    // after Finish). Call on the UI thread of a running QApplication.
    int startNetprep() const {
        alignas(CNetprepEntry) unsigned char storage[sizeof(CNetprepEntry)];
        m_construct(storage);
        const unsigned char result = m_start(storage);
        m_destroy(storage);
        return result;
    }

private:
    using Member = void (*)(void *);
    using Start = unsigned char (*)(void *);

    template <class F>
    bool symbol(const char *name, F &out) {
        void *address = dlsym(m_handle, name);
        if (address == nullptr) {
            m_error = std::string("no symbol ") + name;
            return false;
        }
        static_assert(sizeof(F) == sizeof(void *));
        std::memcpy(&out, &address, sizeof out);
        return true;
    }

    void *m_handle = nullptr;
    Member m_construct = nullptr;
    Member m_destroy = nullptr;
    Start m_start = nullptr;
    std::string m_error;
};

}  // namespace netprep::host
