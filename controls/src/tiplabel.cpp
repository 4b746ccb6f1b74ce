/*
 * Draws static text in its own colours and follows the pointer with the mouse capture while
 * feeding events to a tooltip. preSubclassWindow() makes the font, the brush and the tooltip;
 * until then tooltip texts are dropped and events reach no tooltip. A move inside the label takes
 * the capture, and a move outside, a Leave, hiding, a blocked window or destruction gives it back
 * through release().
 */
#include "controls/tiplabel.h"

#include "controls/accessible.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/hyperlink.h"
#include "pui/system.h"
#include "pui/tooltip.h"
#include "window_watch.h"

namespace controls {

// The hyperlink paints through this too. A null background leaves the area as it is and draws only
// the text; Center wins when both alignment styles are set.
void paintStaticText(QWidget *control, const QString &text, const QFont &font, const QColor &colour,
                     const pui::SolidBrush *background) {
    QPainter painter(control);
    const QRect area = control->rect();
    if (background != nullptr) {
        painter.fillRect(area, background->brush());
    }
    const pui::Styles styles = pui::controlStyles(control);
    int flags = Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs;
    if (styles & pui::style::Center) {
        flags |= Qt::AlignHCenter;
    } else if (styles & pui::style::Right) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    painter.setFont(font);
    painter.setPen(colour);
    painter.setClipRect(area);
    painter.drawText(area, flags, text);
}

CTipLabel::CTipLabel(QWidget *parent)
    : QLabel(parent),
      m_textColour(pui::sysColor(pui::SysColor::WindowText)),
      m_backgroundColour(pui::sysColor(pui::SysColor::ButtonFace)) {
    setTextFormat(Qt::PlainText);
    setMouseTracking(true);
    installAccessibility();
}

CTipLabel::~CTipLabel() {
    release();
    // The filter sits on another object that may outlive the label. A window destroyed earlier has
    // already reset the pointer to null through the connection made in watchTopLevel().
    if (m_watchedWindow != nullptr && m_watchedWindow != this) {
        m_watchedWindow->removeEventFilter(this);
    }
}

void CTipLabel::watchWindow() {
    // See CHyperLink::watchWindow(): a modal window opened by any route must get the mouse.
    controls::watchTopLevel(this, this, m_watchedWindow);
}

bool CTipLabel::eventFilter(QObject *watched, QEvent *e) {
    if (watched == m_watchedWindow && e->type() == QEvent::WindowBlocked) {
        release();
    }
    return QLabel::eventFilter(watched, e);
}

void CTipLabel::setTextColour(const QColor &colour) {
    m_textColour = colour;
    update();
}

void CTipLabel::setBackgroundColour(const QColor &colour) {
    replaceBackgroundBrush(m_backgroundBrush, m_backgroundColour, colour);
    update();
}

void CTipLabel::setToolTipText(const QString &text) {
    setToolTipTextIfOn(m_toolTip, m_toolTipOn, text);
}

QString CTipLabel::toolTipText() const {
    return toolTipTextOf(m_toolTip);
}

void CTipLabel::setLabelText(const QString &text) {
    m_text = text;
    setText(text);
}

void CTipLabel::preSubclassWindow() {
    pui::setControlIdentity(this, pui::controlId(this),
                            pui::controlStyles(this) | pui::style::Notify);
    // Further calls make no second tooltip or font and only apply the font again. The brush takes
    // the stored colour, so a background colour set before the first call is kept.
    if (!m_initialised) {
        m_initialised = true;
        m_font = pui::createFont(controlFontDescription(false));
        m_backgroundBrush = std::make_unique<pui::SolidBrush>(m_backgroundColour);
        m_toolTip = new pui::ToolTip(this);
    }
    setFont(m_font);
    update();
}

bool CTipLabel::event(QEvent *e) {
    relayToToolTip(m_toolTip, e);
    return QLabel::event(e);
}

void CTipLabel::paintEvent(QPaintEvent *) {
    paintStaticText(this, text(), font(),
                    isEnabled() ? m_textColour : pui::sysColor(pui::SysColor::GrayText),
                    m_backgroundBrush.get());
}

void CTipLabel::mouseMoveEvent(QMouseEvent *e) {
    QLabel::mouseMoveEvent(e);
    if (rect().contains(e->position().toPoint())) {
        if (!m_captured && isVisible()) {
            watchWindow();
            // Only with the capture does a move beyond the edges still arrive here and reach the
            // release() branch below.
            if (controls::pointerCaptureAllowed()) {
                grabMouse();
                m_captured = true;
            }
        }
    } else {
        release();
    }
}

void CTipLabel::leaveEvent(QEvent *e) {
    // A capture taken by another window ends without a move outside; the Leave tells. While the
    // label holds it, a Leave comes only when the pointer left the window (on Wayland with no
    // move outside after it).
    if (m_captured) {
        release();
    }
    QLabel::leaveEvent(e);
}

void CTipLabel::hideEvent(QHideEvent *e) {
    release();
    QLabel::hideEvent(e);
}

// May be called at any time: without a capture it does nothing, so a grab held by another widget
// is left alone.
void CTipLabel::release() {
    if (m_captured) {
        m_captured = false;
        releaseMouse();
    }
}

}  // namespace controls
