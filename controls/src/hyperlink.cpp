#include "controls/hyperlink.h"

#include "controls/accessible.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/tiplabel.h"
#include "pui/process.h"
#include "pui/registry.h"
#include "pui/shell.h"
#include "pui/system.h"
#include "pui/tooltip.h"
#include "window_watch.h"

namespace controls {
namespace {

// The integer value of a decimal text as the C library reads it (leading blanks and a sign
// allowed, reading stops at the first other character), reduced to its low 8 bits.
int component(std::string_view text) {
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    return static_cast<int>(static_cast<unsigned long long>(value) & 0xFFu);
}

constexpr std::size_t kColourBuffer = 80;
constexpr std::size_t kCommandBuffer = 512;

}  // namespace

std::optional<QColor> parseBrowserColour(std::string_view text) {
    const std::size_t first = text.find(',');
    if (first == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(',');
    if (second == std::string_view::npos || second == 0) {
        return std::nullopt;
    }
    const std::string_view blue = rest.substr(second + 1);
    if (blue.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    return QColor(component(text.substr(0, first)), component(rest.substr(0, second)),
                  component(blue));
}

QColor browserColour(const char *valueName, const QColor &fallback) {
    using namespace pui::registry;
    auto key = Key::open(Root::CurrentUser, kBrowserSettingsKey, Access::Read);
    if (!key) {
        return fallback;
    }
    auto text = key->readString(valueName, kColourBuffer);
    if (!text) {
        return fallback;
    }
    return parseBrowserColour(*text).value_or(fallback);
}

namespace {

double relativeLuminance(const QColor &c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

constexpr double kReadableContrast = 4.5;

}  // namespace

double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDarkBackground(const QColor &background) {
    // Where white and black have the same contrast on it.
    return relativeLuminance(background) < 0.179;
}

QColor readableOn(const QColor &background, const QColor &wanted, const QColor &alternative) {
    if (contrastRatio(wanted, background) >= kReadableContrast) {
        return wanted;
    }
    if (alternative.isValid() && contrastRatio(alternative, background) >= kReadableContrast) {
        return alternative;
    }
    const QColor end = isDarkBackground(background) ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= 20; ++step) {
        const float t = static_cast<float>(step) / 20.0f;
        const QColor mixed =
            QColor::fromRgbF(wanted.redF() + (end.redF() - wanted.redF()) * t,
                             wanted.greenF() + (end.greenF() - wanted.greenF()) * t,
                             wanted.blueF() + (end.blueF() - wanted.blueF()) * t);
        if (contrastRatio(mixed, background) >= kReadableContrast) {
            return mixed;
        }
    }
    return end;
}

pui::LogFont controlFontDescription(bool underline) {
    pui::LogFont font;
    if (pui::systemVersion().atLeast(5, 1)) {
        font.face = QStringLiteral("Tahoma");
        font.height = 13;
    } else {
        font.face = QStringLiteral("MS Sans Serif");
        font.height = 12;
    }
    font.underline = underline;
    return font;
}

CHyperLink::CHyperLink(QWidget *parent)
    : QLabel(parent),
      m_hoverColour(browserColour(kAnchorColorHoverValue, QColor(255, 0, 0))),
      m_linkColour(browserColour(kAnchorColorValue, QColor(0, 0, 255))),
      m_backgroundColour(pui::sysColor(pui::SysColor::ButtonFace)) {
    setTextFormat(Qt::PlainText);
    setMouseTracking(true);
    installAccessibility();
}

CHyperLink::~CHyperLink() {
    if (m_captured) {
        releaseMouse();
    }
    if (m_watchedWindow != nullptr && m_watchedWindow != this) {
        m_watchedWindow->removeEventFilter(this);
    }
}

void CHyperLink::setLinkColour(const QColor &colour) {
    m_linkColour = colour;
    update();
}

void CHyperLink::setHoverColour(const QColor &colour) {
    m_hoverColour = colour;
    update();
}

void CHyperLink::setBackgroundColour(const QColor &colour) {
    replaceBackgroundBrush(m_backgroundBrush, m_backgroundColour, colour);
    update();
}

void CHyperLink::setToolTipText(const QString &text) {
    setToolTipTextIfOn(m_toolTip, m_toolTipOn, text);
}

QString CHyperLink::toolTipText() const {
    return toolTipTextOf(m_toolTip);
}

void CHyperLink::setToolTipTextColour(const QColor &colour) {
    if (m_toolTip != nullptr) {
        m_toolTip->setTextColor(colour);
    }
}

void CHyperLink::setToolTipBackgroundColour(const QColor &colour) {
    if (m_toolTip != nullptr) {
        m_toolTip->setBackgroundColor(colour);
    }
}

void CHyperLink::setLinkText(const QString &text) {
    m_linkText = text;
    setText(text);
}

void CHyperLink::preSubclassWindow() {
    pui::setControlIdentity(this, pui::controlId(this),
                            pui::controlStyles(this) | pui::style::Notify);
    if (!m_initialised) {
        m_initialised = true;
        m_normalFont = pui::createFont(controlFontDescription(false));
        m_hoverFont = pui::createFont(controlFontDescription(true));
        m_backgroundBrush = std::make_unique<pui::SolidBrush>(m_backgroundColour);
        setCursor(Qt::PointingHandCursor);
        m_toolTip = new pui::ToolTip(this);
    }
    setFont(m_normalFont);
    update();
}

bool CHyperLink::event(QEvent *e) {
    relayToToolTip(m_toolTip, e);
    return QLabel::event(e);
}

void CHyperLink::paintEvent(QPaintEvent *) {
    const QColor colour = isEnabled() ? textColour() : pui::sysColor(pui::SysColor::GrayText);
    paintStaticText(this, text(), font(), colour, m_backgroundBrush.get());
    if (hasFocus()) {
        QPainter painter(this);
        QPen pen(colour);
        pen.setCosmetic(true);
        pen.setDashPattern({1.0, 1.0});
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CHyperLink::setHover(bool on) {
    m_hover = on;
    if (m_initialised) {
        setFont(on ? m_hoverFont : m_normalFont);
    }
}

void CHyperLink::mouseMoveEvent(QMouseEvent *e) {
    QLabel::mouseMoveEvent(e);
    if (rect().contains(e->position().toPoint())) {
        setHover(true);
        repaint();
        if (!m_captured && isVisible() && isEnabled()) {
            watchWindow();
            if (controls::pointerCaptureAllowed()) {
                grabMouse();
                m_captured = true;
            }
        }
    } else {
        leaveHover();
    }
}

void CHyperLink::watchWindow() {
    // A modal window may open by any route while the link holds the capture (a posted message,
    // a timer, a worker's message box, Enter): the capture would keep the modal from getting the
    // mouse. The link's window being blocked is the one sign common to all of them.
    controls::watchTopLevel(this, this, m_watchedWindow);
}

bool CHyperLink::eventFilter(QObject *watched, QEvent *e) {
    if (watched == m_watchedWindow && e->type() == QEvent::WindowBlocked &&
        (m_captured || m_hover)) {
        leaveHover();
    }
    return QLabel::eventFilter(watched, e);
}

void CHyperLink::leaveHover() {
    setHover(false);
    if (m_captured) {
        m_captured = false;
        releaseMouse();
    }
    if (isVisible()) {
        repaint();
    }
}

void CHyperLink::activate() {
    // The capture goes before the handler runs: it may open a modal dialog, which must get the
    // mouse.
    if (m_captured) {
        m_captured = false;
        releaseMouse();
    }
    if (m_notifyParent) {
        QPointer<CHyperLink> self(this);
        pui::sendMessage(parentWidget(), kWmLinkClicked,
                         static_cast<pui::WParam>(pui::controlId(this)), 0);
        if (!self) {
            return;
        }
    } else if (!m_url.isEmpty()) {
        openUrl(m_url);
    }
}

void CHyperLink::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(e);
        return;
    }
    if (!rect().contains(e->position().toPoint())) {
        // A press elsewhere while captured: the pointer left without a move.
        leaveHover();
        return;
    }
    QPointer<CHyperLink> self(this);
    activate();
    if (self) {
        leaveHover();
    }
}

void CHyperLink::mouseDoubleClickEvent(QMouseEvent *) {
    // The second click of a double click does not activate again.
}

void CHyperLink::keyReleaseEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && hasFocus()) {
        QPointer<CHyperLink> self(this);
        const bool captured = m_captured;
        activate();
        if (!self) {
            return;
        }
        if (captured) {
            // activate() gave up the capture, so the move that would end the hover never comes.
            leaveHover();
        }
    }
    QLabel::keyReleaseEvent(e);
}

void CHyperLink::leaveEvent(QEvent *e) {
    // Without the capture (given up, taken by another window, or none on Wayland) the Leave is
    // the only news that the pointer went away. While the link holds it, Qt sends it a Leave only
    // when the pointer left the window: on Wayland no move outside follows, so that ends the
    // hover too.
    if (m_hover || m_captured) {
        leaveHover();
    }
    QLabel::leaveEvent(e);
}

void CHyperLink::focusInEvent(QFocusEvent *e) {
    QLabel::focusInEvent(e);
    update();
}

void CHyperLink::focusOutEvent(QFocusEvent *e) {
    QLabel::focusOutEvent(e);
    update();
}

void CHyperLink::hideEvent(QHideEvent *e) {
    if (m_captured || m_hover) {
        setHover(false);
        if (m_captured) {
            m_captured = false;
            releaseMouse();
        }
    }
    QLabel::hideEvent(e);
}

void CHyperLink::changeEvent(QEvent *e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled() && (m_captured || m_hover)) {
        leaveHover();
    }
    QLabel::changeEvent(e);
}

void CHyperLink::openUrl(const QString &url, int busyMs) {
    using namespace pui::registry;
    QApplication::setOverrideCursor(Qt::BusyCursor);

    // The browser may reuse a window of its own; open in a new one, as a link should.
    auto reuseKey = Key::open(Root::CurrentUser, kBrowserMainKey, Access::ReadWrite);
    std::optional<std::pair<std::uint32_t, ValueType>> reuse;
    if (reuseKey) {
        reuse = reuseKey->readDword(kAllowWindowReuseValue);
        if (reuse) {
            reuseKey->writeDword(kAllowWindowReuseValue, 0, reuse->second);
        }
    }

    if (!pui::shellOpen(url)) {
        // The desktop has no handler: the browser registered for web pages, with the URL as
        // its own argument. The command line never reaches a shell.
        auto type = Key::open(Root::ClassesRoot, ".htm", Access::Read);
        std::optional<std::string> typeName =
            type ? type->readString("", kCommandBuffer) : std::nullopt;
        auto command = typeName ? Key::open(Root::ClassesRoot, *typeName + "\\shell\\open\\command",
                                            Access::Read)
                                : std::nullopt;
        std::optional<std::string> line =
            command ? command->readString("", kCommandBuffer) : std::nullopt;
        if (line) {
            std::size_t cut = line->find("\"%1\"");
            if (cut == std::string::npos) {
                cut = line->find("%1");
            }
            const std::string program = line->substr(0, cut);
            const std::string target = url.toStdString();
            if (program.size() + 1 + target.size() + 1 <= kCommandBuffer) {
                std::vector<std::string> argv = pui::splitCommandLine(program);
                if (!argv.empty()) {
                    argv.push_back(target);
                    pui::runProgram(argv);
                }
            }
        }
    }

    if (reuse && reuseKey) {
        // Put back what was there (not a fixed value).
        reuseKey->writeDword(kAllowWindowReuseValue, reuse->first, reuse->second);
    }
    QTimer::singleShot(busyMs, qApp, [] { QApplication::restoreOverrideCursor(); });
}

}  // namespace controls
