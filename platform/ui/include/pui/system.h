// Facts about the system the dialogs ask for: its version, its colours, the program's version.
#pragma once

#include <QColor>
#include <QString>

namespace pui {

struct SystemVersion {
    int major = 0;
    int minor = 0;
    // The visual-style generation the layouts distinguish: 5.1 and later.
    bool atLeast(int wantedMajor, int wantedMinor) const {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
};

// The version dialogs compare against. Qt desktops always draw with styles, so this reports
// 10.0 unless a test overrides it.
SystemVersion systemVersion();
// Test hook: the version systemVersion() reports; {0, 0} restores the default.
void setSystemVersionForTesting(SystemVersion version);

enum class SysColor { ButtonFace, WindowText, Window, Highlight, HighlightText, GrayText };
// A system colour, from the application palette.
QColor sysColor(SysColor which);

// The product version of this program ("1.0.0"), or empty when it has none.
QString productVersion();

}  // namespace pui
