// Dialog templates as data: the window's caption, font, size and styles, and its controls in
// template (tab) order with ids, kinds, texts, positions and sizes in dialog units.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace pui {

using Styles = std::uint64_t;

// Style bits of windows and controls. Only what the dialogs of this system use.
namespace style {
// Any window.
inline constexpr Styles Visible = 1ull << 0;
inline constexpr Styles Disabled = 1ull << 1;
inline constexpr Styles TabStop = 1ull << 2;
inline constexpr Styles Group = 1ull << 3;
inline constexpr Styles Border = 1ull << 4;
inline constexpr Styles VScroll = 1ull << 5;
inline constexpr Styles HScroll = 1ull << 6;
// Dialog windows.
inline constexpr Styles Popup = 1ull << 8;
inline constexpr Styles Caption = 1ull << 9;
inline constexpr Styles SysMenu = 1ull << 10;
inline constexpr Styles MinimizeBox = 1ull << 11;
inline constexpr Styles MaximizeBox = 1ull << 12;
inline constexpr Styles SizingBorder = 1ull << 13;
inline constexpr Styles ModalFrame = 1ull << 14;
inline constexpr Styles AppWindow = 1ull << 15;
// Statics.
inline constexpr Styles Center = 1ull << 20;
inline constexpr Styles Right = 1ull << 21;
inline constexpr Styles Notify = 1ull << 22;
inline constexpr Styles CenterImage = 1ull << 23;
inline constexpr Styles RealSizeImage = 1ull << 24;
inline constexpr Styles NoPrefix = 1ull << 25;
inline constexpr Styles Sunken = 1ull << 26;
// Edits.
inline constexpr Styles Multiline = 1ull << 30;
inline constexpr Styles ReadOnly = 1ull << 31;
inline constexpr Styles Password = 1ull << 32;
inline constexpr Styles AutoHScroll = 1ull << 33;
inline constexpr Styles Uppercase = 1ull << 34;
// List views.
inline constexpr Styles Report = 1ull << 40;
inline constexpr Styles SingleSelection = 1ull << 41;
inline constexpr Styles ShowSelectionAlways = 1ull << 42;
inline constexpr Styles NoColumnHeader = 1ull << 43;
}  // namespace style

enum class ControlKind {
    Static,        // text
    StaticBitmap,  // picture from a bitmap resource (imageId)
    StaticIcon,    // picture from an icon resource (imageId)
    PushButton,
    DefPushButton,  // the default button: Enter presses it
    CheckBox,
    RadioButton,  // a new group of radio buttons starts at style::Group
    GroupBox,
    Edit,
    ListView,
    ProgressBar,
    Custom,  // made by the factory registered for className (see dialog.h)
};

// The id of controls that are never looked up.
inline constexpr int kStaticId = -1;

struct ControlTemplate {
    ControlTemplate() = default;
    ControlTemplate(int controlId, ControlKind controlKind, QString controlText, QRect where,
                    Styles controlStyles = style::Visible, int image = 0, QString custom = {})
        : id(controlId),
          kind(controlKind),
          text(std::move(controlText)),
          rect(where),
          styles(controlStyles),
          imageId(image),
          className(std::move(custom)) {}

    int id = kStaticId;
    ControlKind kind = ControlKind::Static;
    QString text;
    QRect rect;  // dialog units
    Styles styles = style::Visible;
    int imageId = 0;    // StaticBitmap, StaticIcon
    QString className;  // Custom
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QString fontFace = QStringLiteral("MS Sans Serif");
    int fontPointSize = 8;
    QSize size;  // dialog units
    Styles styles = style::Popup | style::Caption | style::SysMenu | style::ModalFrame;
    std::vector<ControlTemplate> controls;
};

}  // namespace pui
