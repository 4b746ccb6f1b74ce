// The desktop shell's "open": a URL (or an address such as www.example.com) goes to the
// desktop's handler for it, normally the web browser.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace pui {

// Opens target with the desktop's handler; false when target is empty or not a usable URL, or
// the desktop reports failure. owner is the window the request comes from (may be null).
bool shellOpen(const QString &target, QWidget *owner = nullptr);

// Test hook: receives every open instead of the desktop (tests open nothing). Returns the
// previous hook; an empty function restores the desktop.
using ShellOpenHook = std::function<bool(const QUrl &)>;
ShellOpenHook setShellOpenHook(ShellOpenHook hook);

}  // namespace pui
