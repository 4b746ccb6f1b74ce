// What the hyperlink and the tip label share: the event filter on their top-level window (they
// must let go of the mouse when a modal window blocks that window), the pointer capture rule,
// their background brush and their tooltip.
#pragma once

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QWidget>
#include <memory>

#include "pui/brush.h"
#include "pui/tooltip.h"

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

// Paints the background in colour from now on: the old brush goes before the new one is made.
inline void replaceBackgroundBrush(std::unique_ptr<pui::SolidBrush> &brush, QColor &stored,
                                   const QColor &colour) {
    brush.reset();
    stored = colour;
    brush = std::make_unique<pui::SolidBrush>(colour);
}

// Sets the tooltip's text (shown after a second) when the tooltip is on and made; otherwise the
// text is dropped.
inline void setToolTipTextIfOn(pui::ToolTip *toolTip, bool on, const QString &text) {
    if (!on || toolTip == nullptr) {
        return;
    }
    toolTip->setDelay(1000);
    toolTip->setText(text);
}

// The tooltip's text, empty before the tooltip is made.
inline QString toolTipTextOf(const pui::ToolTip *toolTip) {
    return toolTip != nullptr ? toolTip->text() : QString();
}

// Hands a control's event to its tooltip, once the tooltip is made.
inline void relayToToolTip(pui::ToolTip *toolTip, QEvent *e) {
    if (toolTip != nullptr) {
        toolTip->relayEvent(e);
    }
}

}  // namespace controls
