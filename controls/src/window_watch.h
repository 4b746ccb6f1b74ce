// Keeps a control's event filter on its top-level window, for the controls that must let go of
// the mouse when a modal window blocks that window.
#pragma once

#include <QGuiApplication>
#include <QObject>
#include <QWidget>

namespace controls {

// Moves filter's event filter to control's current top-level window when that changed;
// watched is the window watched so far and is cleared when that window is destroyed.
inline void watchTopLevel(QWidget *control, QObject *filter, QWidget *&watched) {
    QWidget *top = control->window();
    if (top == watched) {
        return;
    }
    if (watched != nullptr) {
        watched->removeEventFilter(filter);
    }
    watched = top;
    top->installEventFilter(filter);
    QObject::connect(top, &QObject::destroyed, filter, [&watched, top] {
        if (watched == top) {
            watched = nullptr;
        }
    });
}

// Whether a control may take the mouse capture to follow the pointer beyond its edges. A Wayland
// client gets no pointer events outside its own windows and Qt's wayland platform grabs the
// pointer only for popups (it warns on every other grab). A capture held there would see the
// pointer leave the window only as a Leave while capturing, and leave the control hovered; so on
// Wayland the controls take no capture and the Leave ends the hover.
inline bool pointerCaptureAllowed() {
    static const bool allowed =
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return allowed;
}

}  // namespace controls
