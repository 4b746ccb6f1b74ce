/*
 * Shows a delayed text popup for an owner widget, driven by the events passed to relayEvent(). A
 * pointer move inside the owner stores the position and restarts the show timer, whose timeout
 * runs popUp(); that places the label and starts the hide timer. hide() is the common way out and
 * stops both timers, so nothing pending can bring the tip back. When the tip goes because its time
 * ran out, m_timedOut blocks further showings until the pointer leaves the owner.
 */
#include "pui/tooltip.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace pui {

ToolTip::ToolTip(QWidget *owner)
    : QObject(owner),
      m_owner(owner),
      m_window(
          new QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)),
      m_showTimer(new QTimer(this)),
      m_hideTimer(new QTimer(this)) {
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setTextFormat(Qt::PlainText);
    m_window->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_window->setMargin(3);
    m_window->setAutoFillBackground(true);
    m_window->setFont(QApplication::font("QToolTip"));
    m_window->hide();
    const QPalette tipPalette = QApplication::palette("QToolTip");
    m_textColor = tipPalette.color(QPalette::ToolTipText);
    m_backgroundColor = tipPalette.color(QPalette::ToolTipBase);
    applyColors();
    m_showTimer->setSingleShot(true);
    m_hideTimer->setSingleShot(true);
    connect(m_showTimer, &QTimer::timeout, this, [this] { popUp(m_lastPos); });
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        hide();
        m_timedOut = true;  // shown its time: not again before the pointer leaves the tool
    });
}

ToolTip::~ToolTip() {
    // The window is a child of the owner; make sure it is gone with the tool.
    delete m_window;
}

void ToolTip::setText(const QString &text) {
    m_text = text;
    if (!m_window) {
        return;
    }
    m_window->setText(text);
    m_window->adjustSize();
    // An empty text also cancels a showing that is still waiting, because hide() stops the show
    // timer.
    if (text.isEmpty()) {
        hide();
    }
}

// Zero or a negative value selects 500 ms. The delay also sets how long the tip stays, ten times
// as long: 500 gives 5000 ms. A timer already running keeps its old interval.
void ToolTip::setDelay(int ms) {
    m_delay = ms > 0 ? ms : 500;
}

void ToolTip::setTextColor(const QColor &color) {
    m_textColor = color;
    applyColors();
}

void ToolTip::setBackgroundColor(const QColor &color) {
    m_backgroundColor = color;
    applyColors();
}

void ToolTip::applyColors() {
    if (!m_window) {
        return;
    }
    QPalette p = m_window->palette();
    p.setColor(QPalette::Window, m_backgroundColor);
    p.setColor(QPalette::WindowText, m_textColor);
    m_window->setPalette(p);
}

bool ToolTip::isVisible() const {
    return m_window && m_window->isVisible();
}

void ToolTip::popUp(QPoint globalPos) {
    // Checked again here because the text or the owner's visibility can change while the show
    // timer runs.
    if (m_text.isEmpty() || !m_window || !m_owner->isVisible()) {
        return;
    }
    m_window->adjustSize();
    QPoint pos = globalPos + QPoint(2, 20);
    // A Wayland client does not know where its windows are (Qt puts them at 0,0) and cannot keep
    // the tip on the screen itself; the compositor does, sliding or flipping the popup.
    const bool placedByCompositor =
        QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (QScreen *screen = m_owner->screen(); screen != nullptr && !placedByCompositor) {
        const QRect area = screen->availableGeometry();
        pos.setX(std::min(pos.x(), area.right() - m_window->width()));
        // With the pointer at y 700, a tip 30 high and a screen bottom of 719, 720 + 30 is too
        // low, so the tip goes above the pointer at 700 - 30 - 4 = 666.
        if (pos.y() + m_window->height() > area.bottom()) {
            pos.setY(globalPos.y() - m_window->height() - 4);
        }
    }
    m_window->move(pos);
    m_window->show();
    m_window->raise();
    m_hideTimer->start(m_delay * 10);
}

void ToolTip::hide() {
    m_showTimer->stop();
    m_hideTimer->stop();
    if (m_window) {
        m_window->hide();
    }
}

void ToolTip::relayEvent(QEvent *event) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint local = mouse->position().toPoint();
            if (!m_owner->rect().contains(local)) {
                hide();
                m_timedOut = false;
                break;
            }
            m_lastPos = mouse->globalPosition().toPoint();
            // Each move restarts the wait, so the tip appears once the pointer has rested for
            // m_delay. A visible tip stays where it is.
            if (!isVisible() && !m_timedOut) {
                m_showTimer->start(m_delay);
            }
            break;
        }
        case QEvent::Leave:
            hide();
            m_timedOut = false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Hide:
        case QEvent::Wheel:
            // m_timedOut is left alone: a press or key hides the tip without allowing a timed-out
            // one to return.
            hide();
            break;
        default:
            break;
    }
}

}  // namespace pui
