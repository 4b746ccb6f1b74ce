// A tool tip with one tool covering its owner's client area.
//
// The owner relays its events (relayEvent()); after the mouse has rested over the owner for the
// initial delay the tip appears near the pointer, and it goes away when the mouse leaves or
// clicks, a key is pressed, or after ten times the delay; after that timeout it comes back only
// once the pointer has left the owner and come back. An empty text shows nothing. The tip
// is shown also when the owner's window is not active.
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QLabel;
class QTimer;
class QWidget;

namespace pui {

class ToolTip : public QObject {
public:
    // The tool's id, as the controls that use one tool name it.
    static constexpr int kToolId = 1001;

    // Creates the (hidden) tip window for owner; it lives as long as owner.
    explicit ToolTip(QWidget *owner);
    ~ToolTip() override;

    void setText(const QString &text);
    QString text() const { return m_text; }
    // Initial delay in ms; the tip then stays for ten times as long.
    void setDelay(int ms);
    int delay() const { return m_delay; }
    void setTextColor(const QColor &color);
    void setBackgroundColor(const QColor &color);

    void relayEvent(QEvent *event);
    bool isVisible() const;
    // The tip window (for tests and screenshots).
    QLabel *window() const { return m_window.data(); }
    // Shows the tip at once at pos (global coordinates), as the delay would.
    void popUp(QPoint globalPos);
    void hide();

private:
    void applyColors();

    QWidget *m_owner;
    QPointer<QLabel> m_window;  // a child of the owner; gone with it
    QTimer *m_showTimer;
    QTimer *m_hideTimer;
    QString m_text;
    int m_delay = 500;
    QColor m_textColor;
    QColor m_backgroundColor;
    QPoint m_lastPos;
    bool m_timedOut = false;  // hidden after its time; set until the pointer leaves
};

}  // namespace pui
