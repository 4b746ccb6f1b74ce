#include "devscout/ui/discovery_dlg.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWindow>
#include <cstring>

#include "controls/dib.h"
#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"
#include "corvane/firewall_hint.h"
#include "devscout/resources/art.h"
#include "devscout/ui/about_dlg.h"
#include "devscout/ui/help_page.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/progress_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/templates.h"
#include "pcore/netif.h"
#include "pui/fonts.h"
#include "pui/messagebox.h"
#include "pui/module.h"
#include "pui/registry.h"
#include "pui/shell.h"
#include "pui/system.h"

namespace devscout {

ColourScheme ColourScheme::forScheme(bool schemeA) {
    // The two sets differ in their first, second and fourth colours; the other three are the same
    // in both.
    return schemeA
               ? ColourScheme{QColor(239, 243, 255), QColor(66, 142, 255), QColor(255, 255, 255),
                              QColor(32, 92, 198),   QColor(32, 32, 32),   QColor(248, 32, 24)}
               : ColourScheme{QColor(240, 241, 245), QColor(128, 128, 128), QColor(255, 255, 255),
                              QColor(32, 32, 32),    QColor(32, 32, 32),    QColor(248, 32, 24)};
}

// Tells whether the user's colour scheme is the one named "NormalColor". A missing key, a missing
// value or another name gives false, which leads to the silver task pane.
bool readSchemeA() {
    const auto key = pui::registry::Key::open(pui::registry::Root::CurrentUser, kThemeManagerKey,
                                              pui::registry::Access::Read);
    if (!key) {
        return false;
    }
    const auto name = key->readString(kColorNameValue, 80);
    return name && *name == "NormalColor";
}

// The task pane's controls (everything left of the list) at their template places, moved up
// together by a scroll bar at the pane's right edge when the area above the status bar is lower
// than the pane: on a small or scaled screen every task, heading and detail stays reachable, by
// the bar, the wheel, or the focus (Tab scrolls to the control it reaches). The picture reaches
// down to the status bar when the window is higher than it.
class TaskPaneScroller : public QObject {
public:
    TaskPaneScroller(QWidget *window, int paneWidth, controls::CDibStatic *picture)
        : QObject(window), m_window(window), m_picture(picture) {
        for (QObject *child : window->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w != nullptr && !w->isWindow() && w->x() < paneWidth) {
                m_controls.emplace_back(w, w->pos());
                m_height = std::max(m_height, w->y() + w->height());
                w->installEventFilter(this);
            }
        }
        m_bar = new QScrollBar(Qt::Vertical, window);
        m_bar->setAccessibleName(QStringLiteral("Task pane"));
        m_bar->setFocusPolicy(Qt::NoFocus);
        m_bar->setGeometry(paneWidth - m_bar->sizeHint().width(), 0, m_bar->sizeHint().width(), 0);
        m_bar->hide();
        connect(m_bar, &QScrollBar::valueChanged, this, [this](int offset) { apply(offset); });
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget *, QWidget *now) { reveal(now); });
        window->installEventFilter(this);
    }

    QScrollBar *bar() const { return m_bar; }
    // Again at the same height (the picture was replaced and took its own size).
    void refresh() { apply(m_bar->value()); }

    // The height of the area above the status bar.
    void place(int visibleHeight) {
        m_visible = std::max(0, visibleHeight);
        const int hidden = std::max(0, m_height - m_visible);
        m_bar->setRange(0, hidden);
        m_bar->setPageStep(std::max(1, m_visible));
        m_bar->setSingleStep(20);
        m_bar->setGeometry(m_bar->x(), 0, m_bar->width(), m_visible);
        m_bar->setVisible(hidden > 0);
        m_bar->raise();
        apply(m_bar->value());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_window) {
            if (event->type() == QEvent::Show) {
                fitToScreen();
            }
            return false;
        }
        if (event->type() == QEvent::Wheel && m_bar->isVisible()) {
            QCoreApplication::sendEvent(m_bar, event);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Shown, the window's frame is known: window and frame within the screen's available area.
    void fitToScreen() {
        const QScreen *shownOn = m_window->screen();
        if (shownOn == nullptr || m_window->isMaximized() || m_window->isFullScreen()) {
            return;
        }
        const QRect room = shownOn->availableGeometry();
        const QMargins frame = m_window->windowHandle() != nullptr
                                   ? m_window->windowHandle()->frameMargins()
                                   : QMargins();
        const QSize inner = room.size().shrunkBy(frame);
        m_window->setMinimumSize(m_window->minimumSize().boundedTo(inner));
        if (m_window->width() > inner.width() || m_window->height() > inner.height()) {
            m_window->resize(m_window->size().boundedTo(inner));
        }
        const QRect outer = m_window->frameGeometry();
        const QPoint inside(std::clamp(outer.x(), room.left(),
                                       std::max(room.left(), room.right() + 1 - outer.width())),
                            std::clamp(outer.y(), room.top(),
                                       std::max(room.top(), room.bottom() + 1 - outer.height())));
        if (inside != outer.topLeft()) {
            m_window->move(inside);
        }
    }
    void apply(int offset) {
        for (const auto &[w, place] : m_controls) {
            if (w != nullptr) {
                w->move(place.x(), place.y() - offset);
            }
        }
        if (m_picture != nullptr && !m_picture->picture().isNull()) {
            const QSize natural = controls::bitmapSize(m_picture->picture());
            m_picture->resize(natural.width(),
                              std::max(natural.height(), m_visible - m_picture->y()));
        }
    }
    void reveal(QWidget *now) {
        if (now == nullptr || !m_bar->isVisible()) {
            return;
        }
        for (const auto &[w, place] : m_controls) {
            if (w != nullptr && (w == now || w->isAncestorOf(now))) {
                const int top = place.y();
                const int bottom = place.y() + w->height();
                if (top < m_bar->value()) {
                    m_bar->setValue(top);
                } else if (bottom > m_bar->value() + m_visible) {
                    m_bar->setValue(bottom - m_visible);
                }
                return;
            }
        }
    }

    QWidget *m_window;
    controls::CDibStatic *m_picture;
    QScrollBar *m_bar = nullptr;
    std::vector<std::pair<QPointer<QWidget>, QPoint>> m_controls;
    int m_height = 0;
    int m_visible = 0;
};

// Shift+F10 gives the focused control the keyboard context-menu request that the windowing
// system makes of the Menu key (at the control's cursor), so both open the same menu wherever
// the focus is: the device's menu from the list and the links, the window menu from the status
// bar, a text field's edit menu in a task dialog. It acts in `window` and in the windows opened
// over it (their parents lead to it); it lives as long as `window`.
class ShiftF10ContextMenu : public QObject {
public:
    explicit ShiftF10ContextMenu(QWidget *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) {
            return false;
        }
        // The key as the focused control receives it first, not again on its way up to the
        // control's parents, and not while a menu is open (the menu has the keys then).
        QWidget *focus = QApplication::focusWidget();
        if (focus == nullptr || watched != focus || QApplication::activePopupWidget() != nullptr ||
            !opensOver(focus->window())) {
            return false;
        }
        const QPoint pos = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
        QApplication::sendEvent(focus, &request);
        return true;
    }

private:
    bool opensOver(const QWidget *w) const {
        for (; w != nullptr; w = w->parentWidget()) {
            if (w == m_window) {
                return true;
            }
        }
        return false;
    }

    QWidget *m_window;
};

CDiscoveryDlg::CDiscoveryDlg(QWidget *parent) : pui::Dialog(kMainDialogTemplate, parent) {
    m_hIcon = pui::appModule().icon(kIconApplication);
    // The flag picks the font face and size and decides whether the list header uses Qt's sort
    // indicator or the program's own arrow images.
    m_themed = pui::systemVersion().atLeast(5, 1) ? 1 : 0;
    m_popupMenu = std::make_unique<QMenu>(this);
    m_popupMenu->setTitle(QStringLiteral("Popup"));
    for (const MenuItem &item : kPopupMenu) {
        QAction *action = m_popupMenu->addAction(QString::fromUtf8(item.text));
        // The command number travels in the action's data. Nothing is connected to the action:
        // OnContextMenu reads the number from the action that the menu returns.
        action->setData(item.command);
    }
    m_popupMenu->addSeparator();
    for (const auto &[command, text] :
         {std::pair{kCmdCopyIp, kIdsCopyIp}, {kCmdCopyMac, kIdsCopyMac}}) {
        QAction *action = m_popupMenu->addAction(QString::fromUtf8(stringText(text)));
        action->setData(command);
    }
}

CDiscoveryDlg::~CDiscoveryDlg() {
    // Covers a dialog that is deleted without onDestroy having run; after onDestroy this call
    // returns at once.
    shutDown();
}

int CDiscoveryDlg::DoModal() {
    return doModal();
}

void CDiscoveryDlg::shutDown() {
    if (m_shutDown) {
        return;
    }
    // Set before the clean-up, so that a nested call returns at once and search messages still in
    // the queue find it set.
    m_shutDown = true;
    if (m_client != nullptr) {
        // The running search is cancelled before its client is closed, and the pointer is then
        // cleared so that nothing uses the closed client.
        ddCancel(m_client);
        ddClose(m_client);
        m_client = nullptr;
    }
    killTimer(kSearchTimerId);
    // The model is made in InitDeviceList, so a dialog that was never initialised has none to
    // clear.
    if (m_model != nullptr) {
        ClearList();
    }
}

void CDiscoveryDlg::onDestroy() {
    // The window has gone (what the search still posts is dropped): end the search and close
    // the client.
    shutDown();
}

QString CDiscoveryDlg::str(int id) const {
    return pui::appModule().string(id);
}

controls::CHyperLink *CDiscoveryDlg::link(int id) const {
    return controlAs<controls::CHyperLink>(id);
}

controls::CTipLabel *CDiscoveryDlg::label(int id) const {
    return controlAs<controls::CTipLabel>(id);
}

QString CDiscoveryDlg::statusPaneText(int pane) const {
    // Panes are numbered 0 and 1. Another number, or a call before CreateStatusBar, gives an empty
    // string.
    if (pane < 0 || pane > 1 || m_statusPanes[pane] == nullptr) {
        return {};
    }
    return m_statusPanes[pane]->text();
}

// Builds the window in an order that matters. Colours are loaded before the labels, headings and
// links that read m_colours; ApplyLabelStyle fetches the texts, and CreateFonts makes the font,
// that InitDeviceList hands on; the list is measured before CreateStatusBar makes the window
// taller. RefreshView comes last because it needs both the model and the client.
bool CDiscoveryDlg::onInitDialog() {
    // While this flag is set, windowProc and OnDiscoveryResults drop the search's messages.
    m_shutDown = false;
    // Control binding, in field order.
    m_taskPanePicture = bind<controls::CDibStatic>(kIdTaskPanePicture);
    m_deviceTitle = bind<controls::CTipLabel>(kIdDeviceTitle);
    m_statusText = bind<controls::CTipLabel>(kIdStatusText);
    m_ipText = bind<controls::CTipLabel>(kIdIpText);
    m_maskText = bind<controls::CTipLabel>(kIdMaskText);
    m_gatewayText = bind<controls::CTipLabel>(kIdGatewayText);
    m_portsText = bind<controls::CTipLabel>(kIdPortsText);
    m_firmwareText = bind<controls::CTipLabel>(kIdFirmwareText);
    m_helpLink = bind<controls::CHyperLink>(kIdHelpLink);
    m_openWebLink = bind<controls::CHyperLink>(kIdOpenWebLink);
    m_refreshLink = bind<controls::CHyperLink>(kIdRefreshLink);
    m_rebootLink = bind<controls::CHyperLink>(kIdRebootLink);
    m_configureLink = bind<controls::CHyperLink>(kIdConfigureLink);
    m_firewallHint = bind<controls::CHyperLink>(kIdFirewallHint);
    m_deviceList = controlAs<DeviceListView>(kIdDeviceList);
    if (m_deviceList == nullptr) {
        // Only when the list's control class was not registered: make one in its place.
        m_deviceList = new DeviceListView(this);
        m_deviceList->setGeometry(dialogToPixels(QRect(141, 0, 319, 295)));
        pui::setControlIdentity(m_deviceList, kIdDeviceList, 0);
    }
    if (m_taskPanePicture != nullptr) {
        m_taskPanePicture->setAccessibleName(QStringLiteral("Task pane"));
        // The picture goes to the bottom of the stacking order, so that the headings, labels and
        // links placed over it stay visible.
        m_taskPanePicture->lower();
    }

    setWindowTitle(str(kIdsAppTitle));
    LoadColorScheme();
    ApplyLabelStyle();
    CreateFonts(m_themed != 0);
    for (int id : {kIdTasksHeading, kIdDetailsHeading, kIdOtherTasksHeading, kIdDeviceTitle}) {
        if (QWidget *w = control(id)) {
            w->setFont(m_boldFont);
        }
    }
    applyHeadingColors();
    ApplyLinkStyle();
    InitDeviceList();
    AddAboutItem();
    CreateStatusBar();
    setWindowIcon(m_hIcon);
    // Opened before RefreshView, which cancels and then starts a search on this client.
    m_client = ddOpen(DD_SIGNATURE_CRVN);
    RefreshView();
    return true;
}

void CDiscoveryDlg::CreateFonts(bool themedFonts) {
    pui::LogFont d;
    d.face = themedFonts ? QStringLiteral("Tahoma") : QStringLiteral("MS Sans Serif");
    d.height = themedFonts ? 13 : 12;
    // The same description serves for both fonts: bold first, then weight 0, which leaves the
    // weight to the default. Face and height are therefore equal in the two.
    d.weight = 700;
    m_boldFont = pui::createFont(d);
    d.weight = 0;
    m_normalFont = pui::createFont(d);
}

void CDiscoveryDlg::LoadColorScheme() {
    const bool schemeA = readSchemeA();
    m_taskPaneBitmapId = schemeA ? kBitmapTaskPaneBlue : kBitmapTaskPaneSilver;
    m_taskPaneDib = std::make_unique<controls::CDib>();
    m_taskPaneDib->loadResource(pui::appModule(), m_taskPaneBitmapId);
    m_colours = ColourScheme::forScheme(schemeA);
    if (m_taskPanePicture != nullptr) {
        m_taskPanePicture->setPicture(*m_taskPaneDib);
    }
    if (m_paneScroller != nullptr) {
        m_paneScroller->refresh();  // the picture took its own size again
    }
}

void CDiscoveryDlg::ApplyLabelStyle() {
    m_searchingText = str(kIdsSearching);
    m_noDevicesText = str(kIdsNoDevices);
    for (int i = 0; i < 4; ++i) {
        // The titles are fetched as kIdsColumnIp + 0 to + 3, so the four string ids have to stay
        // consecutive and in column order.
        m_columnTitles[static_cast<std::size_t>(i)] = str(kIdsColumnIp + i);
    }
    m_updatingText = str(kIdsUpdatingSettings);
    m_rebootingText = str(kIdsRebooting);
    for (controls::CTipLabel *l : {m_deviceTitle, m_statusText, m_ipText, m_maskText, m_gatewayText,
                                   m_portsText, m_firmwareText}) {
        // A label whose control could not be bound is skipped.
        if (l != nullptr) {
            l->setTextColour(m_colours.text);
            l->setBackgroundColour(m_colours.panelBack);
        }
    }
}

void CDiscoveryDlg::applyHeadingColors() {
    // The headings are drawn over the picture: their own colour, no background.
    const std::pair<int, QColor> headings[] = {{kIdTasksHeading, m_colours.tasksHeading},
                                               {kIdDetailsHeading, m_colours.heading},
                                               {kIdOtherTasksHeading, m_colours.heading}};
    for (const auto &[id, colour] : headings) {
        if (QWidget *w = control(id)) {
            QPalette p = w->palette();
            p.setColor(QPalette::WindowText, colour);
            w->setPalette(p);
            // Without a fill of its own the heading lets the picture behind it show through.
            w->setAutoFillBackground(false);
        }
    }
}

void CDiscoveryDlg::ApplyLinkStyle() {
    const std::pair<controls::CHyperLink *, int> links[] = {{m_openWebLink, kIdsTipOpenWeb},
                                                            {m_refreshLink, kIdsTipRefresh},
                                                            {m_rebootLink, kIdsTipReboot},
                                                            {m_configureLink, kIdsTipConfigure}};
    auto style = [this](controls::CHyperLink *l, const QString &tip) {
        l->setNotifyParent(true);
        l->setLinkColour(m_colours.heading);
        l->setHoverColour(m_colours.linkHover);
        l->setBackgroundColour(m_colours.panelBack);
        l->setToolTipOn(true);
        l->setToolTipText(tip);
        l->setAccessibleDescription(tip);
    };
    for (const auto &[l, tip] : links) {
        if (l != nullptr) {
            style(l, str(tip));
        }
    }
    if (m_firewallHint != nullptr) {
        // Over the list: the list's own background and the browser's link colour, so that it
        // reads as a link there. The background follows the desktop's palette, so both colours
        // are made readable on it (a dark palette's list under the browser's blue).
        style(m_firewallHint, str(kIdsTipFirewallHint));
        const QColor base = palette().color(QPalette::Base);
        m_firewallHint->setLinkColour(controls::readableOn(
            base, controls::browserColour(controls::kAnchorColorValue, QColor(0, 0, 255)),
            palette().color(QPalette::Link)));
        m_firewallHint->setHoverColour(controls::readableOn(base, m_colours.linkHover, QColor()));
        m_firewallHint->setBackgroundColour(base);
        applyHintText();
    }
    if (m_helpLink != nullptr) {
        if (!str(kIdsSupportAddress).isEmpty()) {
            style(m_helpLink, str(kIdsTipHelp));
        } else {
            m_helpLink->setEnabled(false);
        }
    }
}

void CDiscoveryDlg::AddAboutItem() {
    m_systemMenu = std::make_unique<QMenu>(this);
    m_systemMenu->setTitle(QStringLiteral("Window menu"));
    // The items carry their system command; the chosen one is run by showSystemMenu alone
    // (an action connected as well would run a second time after QMenu::exec returned it).
    QAction *close = m_systemMenu->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    close->setData(pui::kScClose);
    const QString about = str(kIdsAboutItem);
    if (!about.isEmpty()) {
        m_systemMenu->addSeparator();
        QAction *item = m_systemMenu->addAction(about);
        item->setData(kIdmAboutBox);
    }
    // Alt+Space from any focus: a window shortcut comes before the focused control, so the
    // list (whose type-ahead takes a space) cannot swallow it.
    auto *altSpace = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    altSpace->setContext(Qt::WindowShortcut);
    connect(altSpace, &QShortcut::activated, this, [this] {
        QWidget *focus = focusWidget() != nullptr ? focusWidget() : this;
        showSystemMenu(focus->mapToGlobal(QPoint(0, 0)));
    });
    // Shift+F10, the context-menu key of keyboards without a Menu key, in this window and in
    // the dialogs it opens (the settings, reboot and password dialogs, whose text fields have
    // their edit menu).
    qApp->installEventFilter(new ShiftF10ContextMenu(this));
}

void CDiscoveryDlg::showSystemMenu(const QPoint &globalPos) {
    // The menu runs its own event loop, in which Alt+Space or a right click can arrive again. The
    // flag keeps a second menu from opening inside the first.
    if (!m_systemMenu || m_systemMenuOpen) {
        return;
    }
    m_systemMenuOpen = true;
    // The dialog can be deleted while the menu's event loop runs. The guarded pointer then becomes
    // null, and no member may be touched after that.
    QPointer<CDiscoveryDlg> guard(this);
    QAction *chosen = trackPopupMenu(*m_systemMenu, globalPos);
    if (!guard) {
        return;
    }
    // Cleared before the command runs, since the command may open a modal dialog or end this one.
    m_systemMenuOpen = false;
    if (chosen != nullptr && chosen->isEnabled()) {
        onSysCommand(chosen->data().toUInt());
    }
}

namespace {

// The status bar takes the focus (Tab) for its window menu; its panes show that it has it, with
// the style's focus rectangle inside each pane's frame.
class FocusShowingStatusBar : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

protected:
    void focusInEvent(QFocusEvent *event) override {
        QStatusBar::focusInEvent(event);
        updatePanes();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QStatusBar::focusOutEvent(event);
        updatePanes();
    }

private:
    void updatePanes() {
        update();
        for (QWidget *pane : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            pane->update();
        }
    }
};

class StatusPane : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override {
        QLabel::paintEvent(event);
        if (parentWidget() == nullptr || !parentWidget()->hasFocus()) {
            return;
        }
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = contentsRect().adjusted(1, 1, -1, -1);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
};

}  // namespace

void CDiscoveryDlg::CreateStatusBar() {
    const QSize client = size();
    m_paneScroller = new TaskPaneScroller(this, m_listLeft, m_taskPanePicture);
    m_statusBar = new FocusShowingStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setAccessibleName(QStringLiteral("Status bar"));
    for (int pane = 0; pane < 2; ++pane) {
        auto *label = new StatusPane(str(kIdsStatusPaneBlank + pane), m_statusBar);
        label->setTextFormat(Qt::PlainText);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setFont(font());
        if (pane == 0) {
            label->setFixedWidth(std::max(0, client.width() - 150));
        }
        m_statusBar->addWidget(label, pane == 0 ? 0 : 1);
        m_statusPanes[pane] = label;
    }
    // The window menu (with "About...") opens from the status bar, as from a title bar: with
    // a right click, and from the keyboard (Tab reaches the bar; Shift+F10 or the Menu key).
    m_statusBar->setFocusPolicy(Qt::TabFocus);
    m_statusBar->installEventFilter(this);
    m_statusBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_statusBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { showSystemMenu(m_statusBar->mapToGlobal(pos)); });
    const int barHeight = std::max(22, m_statusBar->sizeHint().height());
    m_statusBar->setGeometry(0, client.height(), client.width(), barHeight);
    m_statusBar->setFixedHeight(barHeight);
    // The template's size with the bar below is the default and the smallest: the task pane
    // needs its height, the list its columns. Never more than the screen's available area,
    // though (a small or scaled screen): there the list scrolls and so does the task pane.
    QSize full(client.width(), client.height() + barHeight);
    if (const QScreen *shownOn = screen()) {
        full = full.boundedTo(shownOn->availableGeometry().size());
    }
    setMinimumSize(full);
    resize(full);
    m_statusBar->show();
}

// Creates the model, gives it texts and icons and connects the list to the dialog. It needs
// m_normalFont and the texts loaded by ApplyLabelStyle, and has to run before CreateStatusBar
// changes the window's height.
void CDiscoveryDlg::InitDeviceList() {
    m_model = new DeviceListModel(this);
    QStringList titles;
    for (const QString &t : m_columnTitles) {
        titles << t;
    }
    m_model->setColumnTitles(titles);
    m_model->setPlaceholderTexts(m_searchingText, m_noDevicesText);
    std::vector<QIcon> icons;
    for (auto icon :
         {RowIcon::Device, RowIcon::NotConfigured, RowIcon::Searching, RowIcon::NothingFound}) {
        icons.emplace_back(rowIconPath(icon));
    }
    m_model->setRowIcons(std::move(icons));
    // The model has to be set before the columns are sized, as the header has no sections without
    // it, and before selectionModel() is used below, as setModel installs a new selection model.
    m_deviceList->setModel(m_model);
    m_deviceList->setFont(m_normalFont);
    // Replaces the height chosen in the list's constructor, which was based on another font. A
    // font 15 pixels high gives rows of 19, one of 13 gives 17 and is raised to 18.
    m_deviceList->verticalHeader()->setDefaultSectionSize(
        std::max(18, QFontMetrics(m_normalFont).height() + 4));
    m_deviceList->setAccessibleName(QStringLiteral("Devices"));
    const int widths[] = {110, 110, 110, 129};
    for (int c = 0; c < 4; ++c) {
        m_deviceList->setColumnWidth(c, widths[c]);
    }
    m_sortAscending = true;
    if (!m_themed) {
        // Bitmap 148: two 16 x 16 arrows, magenta clear; image 1 ascending, image 0 descending.
        QImage strip =
            pui::appModule().bitmap(kBitmapHeaderArrows).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x) {
                // pixel() includes the alpha value and qRgb sets it to 255, so only fully opaque
                // magenta matches.
                if (strip.pixel(x, y) == qRgb(255, 0, 255)) {
                    strip.setPixel(x, y, qRgba(0, 0, 0, 0));
                }
            }
        }
        // A bitmap that could not be loaded has height 0: the loops above do nothing and the model
        // gets no arrows.
        if (!strip.isNull()) {
            m_model->setHeaderArrows(strip.copy(16, 0, 16, 16), strip.copy(0, 0, 16, 16));
        }
    }
    m_sortColumn = 0;
    m_deviceList->setSearchColumn(0);
    const QRect listPlace = m_deviceList->geometry();
    // Distances to the window's edges, which resizeEvent keeps while the list grows. In a window
    // 700 wide, a list at x = 200 with width 490 has a right margin of 10. The bottom margin is
    // taken without the status bar, so resizeEvent subtracts the bar separately.
    m_listLeft = listPlace.x();
    m_listRightMargin = width() - (listPlace.x() + listPlace.width());
    m_listBottomMargin = height() - (listPlace.y() + listPlace.height());
    setHeaderMark(0);
    connect(m_deviceList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
    connect(m_deviceList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &) {
                // A selection that is merely cleared, as when the list is emptied, brings no new
                // indexes and is ignored. With single selection the first index is enough to name
                // the row.
                if (!selected.isEmpty()) {
                    OnItemChanged(selected.indexes().first().row());
                }
            });
    // A click on the row that is already selected changes no selection, so the handler above stays
    // silent; this one fills in the details in that case too.
    connect(m_deviceList, &QAbstractItemView::clicked, this, [this](const QModelIndex &) {
        if (m_model->rowCount() > 0) {
            ShowDetails();
        }
    });
    // Both are watched because key events go to the list itself while mouse events go to its
    // viewport.
    m_deviceList->installEventFilter(this);
    m_deviceList->viewport()->installEventFilter(this);
}

void CDiscoveryDlg::setHeaderMark(int column) {
    QHeaderView *header = m_deviceList->horizontalHeader();
    // In the unthemed look Qt's indicator stays hidden, since InitDeviceList gives the model arrow
    // images of its own.
    header->setSortIndicatorShown(m_themed != 0);
    if (m_themed) {
        header->setSortIndicator(column,
                                 m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

// The record belongs to the model, which took it over in mergeDevice. A caller must not use the
// pointer after ClearList or RefreshView.
const DdDeviceRecord *CDiscoveryDlg::GetItemRecord(int row) const {
    return m_model != nullptr ? m_model->record(row) : nullptr;
}

const DdDeviceRecord *CDiscoveryDlg::selectedDevice() const {
    // Null when no row is selected or the selected row has no record behind it, so callers test
    // the result before using it.
    return m_deviceList != nullptr ? GetItemRecord(m_deviceList->selectedRow()) : nullptr;
}

bool CDiscoveryDlg::IsNewDevice(const DdDeviceRecord &record) const {
    // Devices are told apart by their MAC address, so one that answers several times is listed
    // once.
    return !m_model->isListed(record.macAddress);
}

void CDiscoveryDlg::ClearList() {
    m_model->clear();
}

void CDiscoveryDlg::selectRow(int row) {
    m_deviceList->selectRow(row);
}

void CDiscoveryDlg::RefreshView() {
    if (m_model == nullptr) {
        return;
    }
    // A search still under way is stopped first, so that its replies do not mix with those of the
    // new one.
    ddCancel(m_client);
    // The selected device is noted by its MAC address before the list is emptied. When nothing is
    // selected the earlier address is kept, so refreshing twice in quick succession still brings
    // back the same device.
    if (const DdDeviceRecord *selected = selectedDevice()) {
        m_reselectMac = macOf(*selected);
    }
    m_reselected = false;
    showFirewallHint(false);
    // Painting is held back so that the empty list does not flash up between the clearing and the
    // placeholder.
    m_deviceList->setUpdatesEnabled(false);
    ClearList();
    m_model->showPlaceholder(DeviceListModel::Placeholder::Searching);
    m_deviceList->setUpdatesEnabled(true);
    // Paints the placeholder now instead of at the next pass of the event loop.
    m_deviceList->repaint();
    // The start is posted, not called, so the caller finishes first and the search begins from the
    // event loop.
    postMessage(kWmDiscoveryStart, 0, 0);
}

void CDiscoveryDlg::OnDiscoveryStart() {
    // The search switches the task links off. The focus on one of them goes back to the list
    // instead of moving along to the next link still on ("Help and Support", where the next
    // Enter would open the support site).
    if (QWidget *focus = focusWidget();
        focus != nullptr && (focus == m_openWebLink || focus == m_configureLink ||
                             focus == m_rebootLink || focus == m_refreshLink)) {
        m_deviceList->setFocus();
    }
    ClearDetails();
    DisableDeviceTasks();
    m_refreshLink->setEnabled(false);
    ddDiscoverWithMessage(m_client, messageHandle(), kWmDiscoveryResults, 0);
    setTimer(kSearchTimerId, m_searchTimeoutMs);
}

// Takes waiting records from the client and merges them into the list. It can run many times for
// one search, as replies trickle in or as it posts itself the remainder of a large batch.
void CDiscoveryDlg::OnDiscoveryResults() {
    if (m_shutDown) {
        return;
    }
    // A placeholder means that these are the first results. This covers the nothing-found
    // placeholder as well, so replies that come after the timeout still replace it.
    if (m_model->placeholder() != DeviceListModel::Placeholder::None) {
        // Something answered: whatever the firewall does, it let this through.
        showFirewallHint(false);
        m_model->clear();
        killTimer(kSearchTimerId);
        m_refreshLink->setEnabled(true);
    }
    // The message can arrive when nothing is waiting. An empty list then gets the nothing-found
    // row, without the firewall hint; a list with devices stays as it is.
    if (ddGetDeviceCount(m_client) <= 0) {
        if (m_model->rowCount() == 0) {
            m_model->showPlaceholder(DeviceListModel::Placeholder::NothingFound);
        }
        return;
    }
    // While this is set, OnItemChanged merely notes that the selection moved, which saves updating
    // the details and the focus for one record after another.
    m_inBatch = true;
    m_batchSelectionChanged = false;
    int taken = 0;
    while (ddGetDeviceCount(m_client) > 0) {
        // A long queue is split so that the event loop can handle input in between. With a limit
        // of N and N + 1 records waiting, N are taken and a message is posted for the last one;
        // with exactly N waiting, the loop condition ends the batch and nothing is posted.
        if (taken == kRecordsPerBatch) {
            postMessage(kWmDiscoveryResults, 0, 0);
            break;
        }
        auto record = std::make_unique<DdDeviceRecord>();
        // A failed fetch ends the batch without posting a new message, so the loop cannot spin on
        // it.
        if (ddGetDevices(m_client, record.get(), 1) != 1) {
            break;
        }
        ++taken;
        // A duplicate has already been counted in taken, so it uses up part of the batch; the
        // record is freed here.
        if (!IsNewDevice(*record)) {
            continue;
        }
        // The model takes ownership of the record and is told which address to look for to restore
        // the selection. A negative selectRow in the result leaves the selection alone.
        const DeviceListModel::Merge merge =
            m_model->mergeDevice(std::move(record), m_reselectMac, m_reselected);
        if (merge.selectRow >= 0) {
            selectRow(merge.selectRow);
        }
    }
    m_inBatch = false;
    const int selected = m_deviceList->selectedRow();
    if (selected >= 0) {
        // Done once after the loop, because records merged later may have moved the selected row.
        m_deviceList->scrollTo(m_model->index(selected, 0), QAbstractItemView::EnsureVisible);
    }
    // This enables the three task links together, so the web link has to be disabled after it for
    // a device that is not configured.
    EnableDeviceTasks();
    if (const DdDeviceRecord *r = selectedDevice(); r != nullptr && !isConfigured(*r)) {
        m_openWebLink->setEnabled(false);
    }
    m_refreshLink->setEnabled(true);
    ShowDetails();
    // The focus moves to the list only if this batch changed the selection. Later batches thus do
    // not pull it away from the control the user has gone to.
    if (m_batchSelectionChanged) {
        m_deviceList->setFocus();
    }
}

void CDiscoveryDlg::OnTimer() {
    killTimer(kSearchTimerId);
    // Any other state means that replies have already replaced the placeholder, and the list is
    // then left alone.
    if (m_model->placeholder() == DeviceListModel::Placeholder::Searching) {
        m_model->showPlaceholder(DeviceListModel::Placeholder::NothingFound);
        m_deviceTitle->setLabelText(QString());
        // Not a single reply in the search's time: the likeliest cause on a desktop is a
        // stateful firewall that drops the devices' unicast replies, unless no interface had an
        // IPv4 address to send the query from (the search uses the same list).
        showFirewallHint(true, pcore::localIPv4Addresses().empty());
    }
    m_refreshLink->setEnabled(true);
}

void CDiscoveryDlg::applyHintText() {
    const QString tip = str(m_hintNoInterface ? kIdsTipNoInterfaceHint : kIdsTipFirewallHint);
    m_firewallHint->setToolTipText(tip);
    m_firewallHint->setAccessibleDescription(tip);
    QString hint = str(m_hintNoInterface ? kIdsNoInterfaceHint : kIdsFirewallHint);
    if (!m_hintNoInterface) {
        // The commands as they work on this computer now: the shipped firewall definitions'
        // names where the firewall tools find them, the rules by port otherwise.
        hint = formatText(hint, QString::fromStdString(corvane::firewallAllowCommands(
                                    corvane::FirewallRule::Discovery)));
    }
    if (!hint.isEmpty()) {
        hint[0] = hint[0].toUpper();
    }
    m_firewallHint->setLinkText(hint);
    placeFirewallHint();
}

void CDiscoveryDlg::showFirewallHint(bool on, bool noInterface) {
    if (m_firewallHint == nullptr) {
        return;
    }
    if (on) {
        m_hintNoInterface = noInterface;
        applyHintText();
    }
    if (m_firewallHint->isVisibleTo(this) == on) {
        return;
    }
    if (on) {
        placeFirewallHint();
        m_firewallHint->raise();
    }
    m_firewallHint->setVisible(on);
}

void CDiscoveryDlg::placeFirewallHint() {
    if (m_firewallHint == nullptr || m_deviceList == nullptr) {
        return;
    }
    // Below the list's first row (the placeholder), across the list's width, as many lines as
    // the text needs there; from the list's own geometry, since its viewport is laid out only
    // once it is shown.
    const int frame = m_deviceList->frameWidth();
    const int header = m_deviceList->horizontalHeader()->sizeHint().height();
    const int rowHeight = m_deviceList->verticalHeader()->defaultSectionSize();
    const QPoint topLeft =
        m_deviceList->geometry().topLeft() + QPoint(frame, frame + header + rowHeight);
    const int margin = 6;
    // A list 319 pixels wide with a 1 pixel frame leaves 319 - 2 - 12 = 305 for the text. A very
    // narrow list gives 0 and not a negative width.
    const int width = std::max(0, m_deviceList->width() - 2 * frame - 2 * margin);
    // Measures the wrapped text. The width is fixed, and the height of 10000 is just ample room,
    // so the result tells how many lines are needed.
    const QRect text =
        QFontMetrics(m_firewallHint->font())
            .boundingRect(QRect(0, 0, width, 10000),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_firewallHint->text());
    m_firewallHint->setGeometry(topLeft.x() + margin, topLeft.y() + margin, width,
                                text.height() + 2);
}

void CDiscoveryDlg::OpenFirewallHelp() {
    const QString page = helpPagePath();
    if (page.isEmpty()) {
        // An incomplete installation: say so rather than open nothing.
        pui::messageBox(this, formatText(str(kIdsHelpPageMissing), installedHelpPagePath()),
                        str(kIdsAppTitle), pui::kMbIconExclamation | pui::kMbOk);
        return;
    }
    const QUrl url = helpUrl(page, QString::fromLatin1(m_hintNoInterface ? kHelpSearchingSection
                                                                         : kHelpFirewallSection));
    // The fully encoded form turns a space in the installation path into %20, which keeps the
    // address in one piece.
    shellOpen(url.toString(QUrl::FullyEncoded));
}

void CDiscoveryDlg::OnItemChanged(int row) {
    if (m_inBatch) {
        // Records of one batch select rows one after the other; the batch's end shows the
        // result once.
        m_batchSelectionChanged = true;
        return;
    }
    const DdDeviceRecord *r = GetItemRecord(row);
    // The placeholder row has no device behind it, so selecting it turns the tasks off.
    if (r == nullptr) {
        DisableDeviceTasks();
    } else {
        EnableDeviceTasks();
        // Follows EnableDeviceTasks for the same reason as in OnDiscoveryResults: that call has
        // just enabled the web link.
        if (!isConfigured(*r)) {
            m_openWebLink->setEnabled(false);
        }
        ShowDetails();
    }
    m_deviceList->setFocus();
}

void CDiscoveryDlg::EnableDeviceTasks() {
    for (controls::CHyperLink *l : {m_openWebLink, m_configureLink, m_rebootLink}) {
        if (!l->isEnabled()) {
            l->setEnabled(true);
        }
    }
    UpdateDeviceCount();
}

void CDiscoveryDlg::DisableDeviceTasks() {
    for (controls::CHyperLink *l : {m_openWebLink, m_configureLink, m_rebootLink}) {
        if (l->isEnabled()) {
            l->setEnabled(false);
        }
    }
    UpdateDeviceCount();
}

void CDiscoveryDlg::UpdateDeviceCount() {
    QString text;
    // A placeholder row is not a device, so the pane reads 0 while one is shown.
    if (m_model->placeholder() != DeviceListModel::Placeholder::None) {
        text = formatNumber(str(kIdsDeviceCountMany), 0);
    } else {
        const int n = m_model->rowCount();
        // One device uses the singular text, and every other number, 0 included, the plural one.
        text = formatNumber(str(n == 1 ? kIdsDeviceCountOne : kIdsDeviceCountMany), n);
    }
    // The text is compared first so that assistive tools hear of real changes only; this method
    // runs after each batch and each selection.
    if (m_statusPanes[0] != nullptr && m_statusPanes[0]->text() != text) {
        m_statusPanes[0]->setText(text);
        QAccessibleEvent event(m_statusPanes[0], QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void CDiscoveryDlg::ClearDetails() {
    for (controls::CTipLabel *l : {m_deviceTitle, m_statusText, m_ipText, m_maskText, m_gatewayText,
                                   m_portsText, m_firmwareText}) {
        l->setLabelText(QString());
    }
}

void CDiscoveryDlg::ShowDetails() {
    const DdDeviceRecord *r = selectedDevice();
    // With no device selected the pane keeps what it shows. Emptying it is left to ClearDetails.
    if (r == nullptr) {
        return;
    }
    m_deviceTitle->setLabelText(deviceText(r->modelName));
    const DeviceStatus status = deviceStatus(*r);
    m_statusText->setToolTipOn(true);
    // The colour is set for either outcome, as otherwise the warning colour of one device would
    // stay on for the next.
    m_statusText->setTextColour(status == DeviceStatus::NotConfigured ? m_colours.warning
                                                                      : m_colours.text);
    m_statusText->setLabelText(str(statusTextId(status)));
    m_statusText->setToolTipText(str(statusTipId(status)));
    const std::pair<controls::CTipLabel *, QString> lines[] = {
        {m_ipText, formatText(str(kIdsIpLine), dottedAddress(r->ipAddress))},
        {m_maskText, formatText(str(kIdsMaskLine), dottedAddress(r->subnetMask))},
        {m_gatewayText, formatText(str(kIdsGatewayLine), dottedAddress(r->gateway))},
        {m_portsText, formatNumber(str(kIdsPortsLine), r->serialPortCount)},
    };
    for (const auto &[l, text] : lines) {
        l->setLabelText(text);
        l->setToolTipOn(true);
        l->setToolTipText(text);
    }
    // The line has a form for the label and a full form. The full one goes into the tip and the
    // accessible description, so nothing is lost when the two differ.
    const FirmwareLine firmware =
        firmwareLine(deviceText(r->firmwareVersion), str(kIdsFirmwareLine));
    m_firmwareText->setToolTipOn(true);
    m_firmwareText->setToolTipText(firmware.full);
    m_firmwareText->setLabelText(firmware.shown);
    m_firmwareText->setAccessibleDescription(firmware.full);
}

void CDiscoveryDlg::OnColumnClick(int column) {
    if (column < 0 || column > 3) {
        return;
    }
    // A second click on the sorted column reverses it and another column starts ascending. From
    // column 0 ascending, clicking 0, 2 and 0 gives 0 descending, 2 ascending and 0 ascending.
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortAscending = true;
        m_sortColumn = column;
    }
    setHeaderMark(m_sortColumn);
    // Typing in the list searches the column it is sorted by.
    m_deviceList->setSearchColumn(m_sortColumn);
    m_model->sortBy(m_sortColumn, m_sortAscending);
}

// ---- tasks -------------------------------------------------------------------------------

void CDiscoveryDlg::OnLinkClicked(int id) {
    // Reached from a click, through kWmLinkClicked, and from Enter on a focused link, through
    // onCommand.
    switch (id) {
        case kIdHelpLink:
            if (const QString address = str(kIdsSupportAddress); !address.isEmpty()) {
                shellOpen(address);
            }
            break;
        case kIdOpenWebLink:
            OpenWebInterface();
            break;
        case kIdConfigureLink:
            ConfigureNetwork();
            break;
        case kIdRebootLink:
            RebootDevice();
            break;
        case kIdRefreshLink:
            RefreshView();
            break;
        case kIdFirewallHint:
            OpenFirewallHelp();
            break;
        default:
            break;
    }
}

void CDiscoveryDlg::onCommand(int id) {
    if (id == pui::kIdOk && commandCode() == pui::kBnClicked) {
        // Enter acts on the control that has the focus.
        QWidget *focus = focusWidget();
        // The focus may be on a widget inside a control, so this climbs to the direct child of the
        // dialog, which carries the control id. It ends with null if there is no such child.
        while (focus != nullptr && focus->parentWidget() != this) {
            focus = focus->parentWidget();
        }
        const int focusId = focus != nullptr ? pui::controlId(focus) : pui::kStaticId;
        switch (focusId) {
            case kIdHelpLink:
            case kIdOpenWebLink:
            case kIdConfigureLink:
            case kIdRebootLink:
            case kIdRefreshLink:
            case kIdFirewallHint:
                OnLinkClicked(focusId);
                break;
            case kIdDeviceList:
                OnDblClick();
                break;
            default:
                break;
        }
    }
    pui::Dialog::onCommand(id);
}

void CDiscoveryDlg::OnDblClick() {
    const DdDeviceRecord *r = selectedDevice();
    if (r == nullptr) {
        return;
    }
    // The same choice decides the default item in OnContextMenu, so that the item marked there is
    // what a double click does.
    if (isConfigured(*r)) {
        OpenWebInterface();
    } else {
        ConfigureNetwork();
    }
}

void CDiscoveryDlg::OnContextMenu(const QPoint &globalPos) {
    const DdDeviceRecord *r = selectedDevice();
    if (r == nullptr) {
        return;
    }
    const bool configured = isConfigured(*r);
    for (QAction *a : m_popupMenu->actions()) {
        const int command = a->data().toInt();
        // For a device that is not configured and has address 0, opening the web page and copying
        // the address are greyed, and configuring becomes the default item.
        a->setEnabled((command != kCmdOpenWeb || configured) &&
                      (command != kCmdCopyIp || r->ipAddress != 0));
        if (command == (configured ? kCmdOpenWeb : kCmdConfigure)) {
            m_popupMenu->setDefaultAction(a);
        }
    }
    // The menu runs an event loop in which the list can change. The record is therefore not used
    // after this point, and OnMenuCommand asks for the selected device again.
    if (QAction *chosen = trackPopupMenu(*m_popupMenu, globalPos)) {
        if (chosen->isEnabled()) {
            OnMenuCommand(chosen->data().toInt());
        }
    }
}

void CDiscoveryDlg::OnMenuCommand(int command) {
    switch (command) {
        case kCmdOpenWeb:
            OpenWebInterface();
            break;
        case kCmdConfigure:
            ConfigureNetwork();
            break;
        case kCmdReboot:
            RebootDevice();
            break;
        case kCmdCopyIp:
        case kCmdCopyMac:
            if (const DdDeviceRecord *r = selectedDevice()) {
                copyText(command == kCmdCopyIp ? dottedAddress(r->ipAddress)
                                               : macText(r->macAddress));
            }
            break;
        default:
            break;
    }
}

void CDiscoveryDlg::OpenWebInterface() {
    const DdDeviceRecord *r = selectedDevice();
    if (r == nullptr) {
        return;
    }
    // Checked here as well as in the callers, since the context menu, the link, Enter and a double
    // click all end up in this method.
    if (!webInterfaceAllowed(*r)) {
        pui::messageBox(this, str(kIdsNotConfiguredWeb), str(kIdsAppTitle),
                        pui::kMbIconExclamation | pui::kMbOk);
        return;
    }
    // Only the binary address reaches the shell, as one URL: no device text is part of it.
    shellOpen(formatText(QStringLiteral("http://%s"), dottedAddress(r->ipAddress)));
}

void CDiscoveryDlg::ConfigureNetwork() {
    const DdDeviceRecord *r = selectedDevice();
    if (r == nullptr) {
        return;
    }
    // A dialog that was left in any other way changes nothing, and the list is not searched again.
    if (runNetworkSettingsDialog(*r) == pui::kIdOk) {
        ShowProgress(*r, m_updatingText);
        // Comes after the last use of r, because it clears the model that owns the record.
        RefreshView();
    }
}

void CDiscoveryDlg::RebootDevice() {
    const DdDeviceRecord *r = selectedDevice();
    if (r == nullptr) {
        return;
    }
    if (RunRebootDialog(*r)) {
        ShowProgress(*r, m_rebootingText);
        // As in ConfigureNetwork, the record is finished with before the list is emptied.
        RefreshView();
    }
}

int CDiscoveryDlg::runNetworkSettingsDialog(const DdDeviceRecord &record) {
    CNetworkSettingsDlg dialog(this);
    dialog.setDevice(&record);
    return dialog.doModal();
}

bool CDiscoveryDlg::RunRebootDialog(const DdDeviceRecord &record) {
    CRebootDlg dialog(this);
    dialog.setDevice(&record);
    dialog.doModal();
    // The outcome is asked of the dialog itself; the value returned by doModal is not used.
    return dialog.rebooted();
}

void CDiscoveryDlg::ShowProgress(const DdDeviceRecord &record, const QString &text) {
    CProgressDlg dialog(this);
    dialog.setDevice(&record);
    dialog.setStatusText(formatText(str(kIdsStatusFormat), text));
    dialog.doModal();
}

void CDiscoveryDlg::runAboutDialog() {
    CAboutDlg dialog(this);
    dialog.doModal();
}

QAction *CDiscoveryDlg::trackPopupMenu(QMenu &menu, const QPoint &globalPos) {
    // Blocks in a local event loop until the menu closes, and returns null if nothing was chosen.
    return menu.exec(globalPos);
}

void CDiscoveryDlg::shellOpen(const QString &address) {
    pui::shellOpen(address, this);
}

// ---- window messages and events -------------------------------------------------------------

pui::LResult CDiscoveryDlg::windowProc(std::uint32_t message, pui::WParam wParam,
                                       pui::LParam lParam) {
    switch (message) {
        case kWmDiscoveryStart:
            // The message may have been posted before shutDown ran. By now the client is closed
            // and its pointer null, so no search may start.
            if (!m_shutDown) {
                OnDiscoveryStart();
            }
            return 0;
        case kWmDiscoveryResults:
            // OnDiscoveryResults tests m_shutDown itself, unlike the start and timer handlers.
            OnDiscoveryResults();
            return 0;
        case pui::kWmTimer:
            if (!m_shutDown) {
                OnTimer();
            }
            return 0;
        case controls::kWmLinkClicked:
            OnLinkClicked(static_cast<int>(wParam));
            return 0;
        case kWmSysColorChange:
            // Cleared before the restyling, so that a change arriving in the middle posts a new
            // message and is not lost.
            m_colorChangePending = false;
            OnSysColorChange();
            return 0;
        default:
            return pui::Dialog::windowProc(message, wParam, lParam);
    }
}

void CDiscoveryDlg::onSysCommand(unsigned command) {
    // The low four bits are ignored for this command, so 0x1234 would be compared as 0x1230. The
    // close command is compared in full.
    if ((command & 0xFFF0u) == kIdmAboutBox) {
        runAboutDialog();
    } else if (command == pui::kScClose) {
        endDialog(pui::kIdCancel);
    }
}

void CDiscoveryDlg::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_F1) {
        event->accept();  // help requests do nothing
        return;
    }
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        // Desktops close the window on Alt+F4 themselves; without one (a bare X server, a
        // kiosk session) the key reaches the window and ends it the same way.
        onSysCommand(pui::kScClose);
        event->accept();
        return;
    }
    pui::Dialog::keyPressEvent(event);
}

void CDiscoveryDlg::resizeEvent(QResizeEvent *event) {
    pui::Dialog::resizeEvent(event);
    if (m_statusBar == nullptr || m_deviceList == nullptr) {
        return;
    }
    // The list takes what the window gains; the task pane keeps its width, the bar its height.
    const int barHeight = m_statusBar->height();
    m_statusBar->setGeometry(0, height() - barHeight, width(), barHeight);
    if (m_statusPanes[0] != nullptr) {
        m_statusPanes[0]->setFixedWidth(std::max(0, width() - 150));
    }
    const int top = m_deviceList->y();
    m_deviceList->setGeometry(m_listLeft, top,
                              std::max(0, width() - m_listLeft - m_listRightMargin),
                              std::max(0, height() - barHeight - top - m_listBottomMargin));
    placeFirewallHint();
    if (m_paneScroller != nullptr) {
        m_paneScroller->place(height() - barHeight);
    }
}

void CDiscoveryDlg::copyText(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // Platforms such as X11 have a second clipboard, pasted with the middle mouse button, and it
    // is filled as well where it exists.
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

void CDiscoveryDlg::contextMenuEvent(QContextMenuEvent *event) {
    // The list passes context menu events on to its parent, so they arrive here. The status bar
    // uses a custom context menu policy and opens the window menu instead.
    OnContextMenu(event->globalPos());
    event->accept();
}

bool CDiscoveryDlg::event(QEvent *event) {
    // The desktop's colours or style changed: the stand-in for the system colour change.
    switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::ThemeChange:
            // Before the model exists the controls are not set up, so there is nothing to restyle.
            // One change of the desktop's theme can send several of these events, and the flag
            // merges them into a single posted message.
            if (m_model != nullptr && !m_colorChangePending) {
                m_colorChangePending = true;
                postMessage(kWmSysColorChange, 0, 0);
            }
            break;
        default:
            break;
    }
    return pui::Dialog::event(event);
}

void CDiscoveryDlg::OnSysColorChange() {
    // First, because the three calls after it read the colours it loads.
    LoadColorScheme();
    ApplyLabelStyle();
    applyHeadingColors();
    ApplyLinkStyle();
}

bool CDiscoveryDlg::eventFilter(QObject *watched, QEvent *event) {
    if (m_statusBar != nullptr && watched == m_statusBar && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Menu) {
            showSystemMenu(m_statusBar->mapToGlobal(QPoint(0, 0)));
            return true;
        }
    }
    if (watched == m_deviceList && event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5) {
            RefreshView();
            return true;
        }
    }
    if (m_deviceList != nullptr && watched == m_deviceList->viewport() &&
        event->type() == QEvent::MouseButtonDblClick) {
        OnDblClick();
        return true;
    }
    return pui::Dialog::eventFilter(watched, event);
}

}  // namespace devscout
