// The end of a Qt widget process, once its windows and objects are gone.
#pragma once

#include <QGuiApplication>
#include <QLatin1String>
#include <cstdio>
#include <cstdlib>

namespace pui {

// Qt 6.4's wayland platform (Debian 12) can deadlock while the application object is
// destroyed: the display's destructor waits for its event thread, which waits in
// wl_display_read_events (about one process in 300 here). A program that stayed behind its
// closed window that way would hang its caller for ever. On that platform the process ends
// here with code, its output flushed, without the application's destructor; elsewhere code is
// returned for main to return. Call it only after every object of the program's own is gone.
// Header-only, so a program can use it without linking the platform library.
inline int finishApplication(int code) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace pui
