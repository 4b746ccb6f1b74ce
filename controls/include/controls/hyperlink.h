// CHyperLink: a static text of a dialog shown as a web-style link.
//
// Drawn in the browser's link colour, in its hover colour with an underlined font while the
// mouse is over it (the mouse is captured meanwhile; the capture and the hover end when the
// link's window is blocked by a modal window, whatever opened it), with a hand cursor, an
// optional tool tip and a focus rectangle when focused. A click, or the space bar released while
// the link has the focus, activates it: in notify-parent mode it sends kWmLinkClicked (wParam = its
// control id) to its parent; otherwise it opens its URL through the desktop shell.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "pui/brush.h"
#include "pui/dialog.h"
#include "pui/fonts.h"

namespace pui {
class ToolTip;
}

namespace controls {

// Sent (not posted) by a link in notify-parent mode to its parent.
inline constexpr std::uint32_t kWmLinkClicked = 0x400 + 101;

// The registry key and values of the browser's link colours.
inline constexpr const char *kBrowserSettingsKey =
    "Software\\Microsoft\\Internet Explorer\\Settings";
inline constexpr const char *kAnchorColorValue = "Anchor Color";
inline constexpr const char *kAnchorColorHoverValue = "Anchor Color Hover";
// Read and restored around opening a URL.
inline constexpr const char *kBrowserMainKey = "Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr const char *kAllowWindowReuseValue = "AllowWindowReuse";

// Parses "red,green,blue" (decimal, each component keeps its low 8 bits). nullopt for a comma
// that is missing or first in its part, or a third comma.
std::optional<QColor> parseBrowserColour(std::string_view text);
// The colour stored in the browser settings value, or fallback when it is missing, longer than
// 79 characters or malformed.
QColor browserColour(const char *valueName, const QColor &fallback);

// The WCAG 2 contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// A background that light text reads on better than dark text.
bool isDarkBackground(const QColor &background);
// Text readable on background (a contrast of 4.5:1): wanted where it is, else alternative (a
// desktop's own choice, if valid) where that is, else wanted taken towards white (on a dark
// background) or black until it is.
QColor readableOn(const QColor &background, const QColor &wanted, const QColor &alternative);

// The fonts that links and labels create when a dialog binds them: 13-pixel "Tahoma" from
// system version 5.1 on, else 12-pixel "MS Sans Serif".
pui::LogFont controlFontDescription(bool underline);

class CHyperLink : public QLabel, public pui::BindableControl {
public:
    explicit CHyperLink(QWidget *parent = nullptr);
    ~CHyperLink() override;

    void setNotifyParent(bool on) { m_notifyParent = on; }
    bool notifyParent() const { return m_notifyParent; }
    void setLinkColour(const QColor &colour);
    void setHoverColour(const QColor &colour);
    // Replaces the background brush by one of this colour.
    void setBackgroundColour(const QColor &colour);
    QColor linkColour() const { return m_linkColour; }
    QColor hoverColour() const { return m_hoverColour; }
    QColor backgroundColour() const { return m_backgroundColour; }
    const pui::SolidBrush *backgroundBrush() const { return m_backgroundBrush.get(); }

    void setToolTipOn(bool on) { m_toolTipOn = on; }
    bool toolTipOn() const { return m_toolTipOn; }
    // Only while the tool tip is on: delay 1000 ms and this text for the tool.
    void setToolTipText(const QString &text);
    QString toolTipText() const;
    void setToolTipTextColour(const QColor &colour);
    void setToolTipBackgroundColour(const QColor &colour);
    pui::ToolTip *toolTipControl() const { return m_toolTip; }

    // Stores the text and shows it.
    void setLinkText(const QString &text);
    QString linkText() const { return m_linkText; }
    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }

    bool isHovered() const { return m_hover; }
    // The colour the text is drawn in now.
    QColor textColour() const { return m_hover ? m_hoverColour : m_linkColour; }

    // Creates fonts, brush, cursor and tool tip (once) and gives the control its font.
    void preSubclassWindow() override;

    // Opens url with the desktop shell; when that fails, runs the browser registered for
    // ".htm" with the URL as its last argument. The busy cursor shows for busyMs.
    static void openUrl(const QString &url, int busyMs = 3000);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class HyperLinkAccessible;  // its press action activates the link
    void watchWindow();
    void activate();
    void leaveHover();
    void setHover(bool on);

    bool m_notifyParent = false;
    bool m_initialised = false;
    bool m_toolTipOn = false;
    bool m_hover = false;
    bool m_captured = false;
    QWidget *m_watchedWindow = nullptr;
    QFont m_normalFont;
    QFont m_hoverFont;
    pui::ToolTip *m_toolTip = nullptr;
    QString m_linkText;
    QString m_url;
    QColor m_hoverColour;
    QColor m_linkColour;
    QColor m_backgroundColour;
    std::unique_ptr<pui::SolidBrush> m_backgroundBrush;
};

}  // namespace controls
