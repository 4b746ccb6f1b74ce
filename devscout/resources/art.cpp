/*
 * Builds Qt resource paths under one shared root.
 */
#include "devscout/resources/art.h"

namespace devscout {

QString devscoutResourceRoot() {
    return QStringLiteral(":/corvane/devscout");
}

QString rowIconPath(RowIcon icon) {
    // The enumerator's number is the file name: 2 gives "/rowicon/2.png".
    return devscoutResourceRoot() + QStringLiteral("/rowicon/%1.png").arg(static_cast<int>(icon));
}

}  // namespace devscout
