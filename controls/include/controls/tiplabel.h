// CTipLabel: a static text label with its own font, text and background colours and an
// optional tool tip; the plain sibling of CHyperLink. It captures the mouse while the pointer is
// over it (for its tool tip) and gives the capture up when its window is blocked by a modal one.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <memory>

#include "pui/brush.h"
#include "pui/dialog.h"

namespace pui {
class ToolTip;
}

namespace controls {

class CTipLabel : public QLabel, public pui::BindableControl {
public:
    explicit CTipLabel(QWidget *parent = nullptr);
    ~CTipLabel() override;

    void setTextColour(const QColor &colour);
    QColor textColour() const { return m_textColour; }
    // Replaces the background brush by one of this colour.
    void setBackgroundColour(const QColor &colour);
    QColor backgroundColour() const { return m_backgroundColour; }
    const pui::SolidBrush *backgroundBrush() const { return m_backgroundBrush.get(); }

    void setToolTipOn(bool on) { m_toolTipOn = on; }
    bool toolTipOn() const { return m_toolTipOn; }
    // Only while the tool tip is on: delay 1000 ms and this text for the tool.
    void setToolTipText(const QString &text);
    QString toolTipText() const;
    pui::ToolTip *toolTipControl() const { return m_toolTip; }

    // Stores the text and shows it; labelText() returns the stored text even when the shown
    // text was changed by other means.
    void setLabelText(const QString &text);
    QString labelText() const { return m_text; }

    // Creates font, brush and tool tip (once) and gives the label its font.
    void preSubclassWindow() override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();
    void watchWindow();

    bool m_initialised = false;
    bool m_toolTipOn = false;
    bool m_captured = false;
    QWidget *m_watchedWindow = nullptr;
    QFont m_font;
    pui::ToolTip *m_toolTip = nullptr;
    QString m_text;
    QColor m_textColour;
    QColor m_backgroundColour;
    std::unique_ptr<pui::SolidBrush> m_backgroundBrush;
};

// Paints a static's text as the dialogs' statics do: background brush (if any), then the text
// left-aligned (or as the static's style says), wrapped at words, clipped to the control.
void paintStaticText(QWidget *control, const QString &text, const QFont &font, const QColor &colour,
                     const pui::SolidBrush *background);

}  // namespace controls
