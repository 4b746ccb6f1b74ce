// The pictures of the device discovery program, built into the controls library as Qt
// resources (controls/resources/devscout, made by controls/tools/artgen).
#pragma once

#include <QString>

namespace controls {

// Resource root of the program's pictures, for pui::Module::setResourceRoot().
inline QString devscoutResourceRoot() {
    return QStringLiteral(":/corvane/devscout");
}

// Bitmap resources.
inline constexpr int kBitmapHeaderArrows = 148;    // 32 x 16, 16 colours, magenta = clear
inline constexpr int kBitmapTaskPaneBlue = 174;    // 211 x 479, 236 colours: scheme "NormalColor"
inline constexpr int kBitmapTaskPaneSilver = 175;  // the same for every other scheme
// Icon resources.
inline constexpr int kIconApplication = 1;
inline constexpr int kIconAbout = 142;
inline constexpr int kIconPassword = 171;

// The row icons of the device list, in image-list order.
enum class RowIcon { Device = 0, NotConfigured = 1, Searching = 2, NothingFound = 3 };
inline QString rowIconPath(RowIcon icon) {
    return devscoutResourceRoot() + QStringLiteral("/rowicon/%1.png").arg(static_cast<int>(icon));
}

}  // namespace controls
