// devscout's pictures, built into the devscout_resources library as Qt resources
// (devscout/resources/pictures, drawn by devscout/resources/artgen.cpp).
#pragma once

#include <QString>

namespace devscout {

// Resource root of the program's pictures, for pui::Module::setResourceRoot().
QString devscoutResourceRoot();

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
QString rowIconPath(RowIcon icon);

}  // namespace devscout
