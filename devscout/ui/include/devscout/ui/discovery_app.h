// CDiscoveryApp: the program object. InitInstance registers the program's resources, runs the
// main window modally and returns false: the program ends when the window closes.
#pragma once

namespace devscout {

// Adds the main window's and the task dialogs' resources to the program's module (once).
void registerProgramResources();

// The program's names for the desktop (after the QApplication is made): the application name
// and the desktop entry the windows belong to.
void setProgramIdentity();

class CDiscoveryApp {
public:
    bool InitInstance();
};

}  // namespace devscout
