/*
 * Opens a target as typed, a URL or a local path, with the desktop's handler for it, or with the
 * installed hook instead; blank or invalid targets return false before either is asked.
 */
#include "pui/shell.h"

#include <QDesktopServices>

namespace pui {
namespace {

ShellOpenHook &hook() {
    static ShellOpenHook h;
    return h;
}

}  // namespace

bool shellOpen(const QString &target, QWidget *) {
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QUrl url = QUrl::fromUserInput(trimmed);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    if (hook()) {
        return hook()(url);
    }
    return QDesktopServices::openUrl(url);
}

ShellOpenHook setShellOpenHook(ShellOpenHook newHook) {
    ShellOpenHook previous = std::move(hook());
    hook() = std::move(newHook);
    return previous;
}

}  // namespace pui
