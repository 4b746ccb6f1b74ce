// Keeps a control's event filter on its top-level window, for the controls that must let go of
// the mouse when a modal window blocks that window.
#pragma once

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

}  // namespace controls
