// The template builder of pui::Dialog: makes a dialog's window and its controls from a
// DialogTemplate in dialog units. The dialog manager (dialog.cpp) then connects what was made to
// its commands and notifications and keeps the controls by id and in tab order.
#pragma once

#include <QSize>
#include <QString>
#include <map>
#include <vector>

#include "pui/dialog.h"
#include "pui/dialog_template.h"

class QDialog;
class QPushButton;
class QWidget;

namespace pui {

class Module;

// The factories of the custom control classes (registerControlClass()), by class name.
std::map<QString, ControlFactory> &controlFactories();

struct BuiltControl {
    QWidget *widget = nullptr;
    int id = kStaticId;
    ControlKind kind = ControlKind::Static;
};

struct BuiltDialog {
    QSize baseUnits;
    std::vector<BuiltControl> controls;  // in template order; a class without factory is left out
    QPushButton *templateDefault = nullptr;  // the first DefPushButton of the template, if any
};

// Gives dialog the template's font, caption, window flags and size, and makes its controls as
// its children: id and styles, geometry, focus policy, enabled and visible state, and each
// unnamed control's label (the static text just before it) as that label's buddy.
BuiltDialog buildFromTemplate(QDialog &dialog, const DialogTemplate &dialogTemplate,
                              const Module &module);

}  // namespace pui
