/*
 * Answers questions about the environment: a system version that can be overridden, colours from
 * the application's palette, read afresh on each call, and the application's version string.
 */
#include "pui/system.h"

#include <QApplication>
#include <QPalette>

namespace pui {
namespace {

SystemVersion &versionOverride() {
    static SystemVersion version;
    return version;
}

}  // namespace

SystemVersion systemVersion() {
    SystemVersion v = versionOverride();
    // 0.0 stands for no override, so 10.0 is reported; setting 0.0 again brings that default back.
    if (v.major == 0 && v.minor == 0) {
        return SystemVersion{10, 0};
    }
    return v;
}

void setSystemVersionForTesting(SystemVersion version) {
    versionOverride() = version;
}

QColor sysColor(SysColor which) {
    const QPalette palette = QApplication::palette();
    switch (which) {
        case SysColor::ButtonFace:
            return palette.color(QPalette::Active, QPalette::Button);
        case SysColor::WindowText:
            return palette.color(QPalette::Active, QPalette::WindowText);
        case SysColor::Window:
            return palette.color(QPalette::Active, QPalette::Base);
        case SysColor::Highlight:
            return palette.color(QPalette::Active, QPalette::Highlight);
        case SysColor::HighlightText:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        // Grey text is the window text role in the disabled group; the other colours come from the
        // active group.
        case SysColor::GrayText:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
    }
    return QColor();
}

QString productVersion() {
    return QCoreApplication::applicationVersion();
}

}  // namespace pui
