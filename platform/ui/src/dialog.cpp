/*
 * Builds a dialog's widgets from a template and turns Qt signals, focus changes and keys into
 * numbered commands for virtual handlers. build() fills m_order, in template order, and m_byId;
 * tab order, first focus and the default-button look walk m_order. A showing starts in
 * beginShowing(), reached from doModal() or create(), and ends in done(), which has endShowing()
 * give up the message window and call onDestroy(). Handlers may delete the dialog, so command(),
 * beginShowing() and done() check a QPointer before they touch members again.
 */
#include "pui/dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVariant>

#include "dialog_builder.h"
#include "pui/fonts.h"
#include "pui/module.h"

namespace pui {
namespace {

constexpr const char *kIdProperty = "puiControlId";
constexpr const char *kStyleProperty = "puiControlStyles";

const DialogTemplate &emptyTemplate() {
    static const DialogTemplate empty;
    return empty;
}

}  // namespace

int controlId(const QWidget *control) {
    if (control == nullptr) {
        return kStaticId;
    }
    // A widget that was never given an identity has no such property and reads as kStaticId, the
    // id findControl() refuses to look up.
    QVariant id = control->property(kIdProperty);
    return id.isValid() ? id.toInt() : kStaticId;
}

Styles controlStyles(const QWidget *control) {
    if (control == nullptr) {
        return 0;
    }
    QVariant styles = control->property(kStyleProperty);
    return styles.isValid() ? styles.toULongLong() : 0;
}

void setControlIdentity(QWidget *control, int id, Styles styles) {
    control->setProperty(kIdProperty, id);
    control->setProperty(kStyleProperty, QVariant::fromValue<qulonglong>(styles));
}

QWidget *findControl(const QWidget *parent, int id) {
    if (parent == nullptr || id == kStaticId) {
        return nullptr;
    }
    // Direct children only: a control nested inside another one is not found. When an id occurs
    // twice, the first in child order wins.
    for (QWidget *child : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (controlId(child) == id) {
            return child;
        }
    }
    return nullptr;
}

QString controlText(const QWidget *control) {
    if (auto *label = qobject_cast<const QLabel *>(control)) {
        return label->text();
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(control)) {
        return button->text();
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(control)) {
        return edit->text();
    }
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(control)) {
        return edit->toPlainText();
    }
    if (auto *group = qobject_cast<const QGroupBox *>(control)) {
        return group->title();
    }
    // Other widgets keep their text in the window title. setControlText() uses the same mapping,
    // so replaceControl() can carry a text between different classes.
    return control != nullptr ? control->windowTitle() : QString();
}

void setControlText(QWidget *control, const QString &text) {
    if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        button->setText(text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText(text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
        plain->setPlainText(text);
    } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
        group->setTitle(text);
    } else if (control != nullptr) {
        control->setWindowTitle(text);
    }
}

void registerControlClass(const QString &className, ControlFactory factory) {
    controlFactories()[className] = std::move(factory);
}

Dialog::Dialog(const DialogTemplate &dialogTemplate, QWidget *parent, const Module *module)
    : QDialog(parent), m_template(dialogTemplate) {
    // The first window exists from construction, so a handle can be handed out (and timers
    // set) before the first showing; later showings make their own.
    makeWindow();
    build(module);
    m_focusConnection = QObject::connect(qApp, &QApplication::focusChanged, this,
                                         [this](QWidget *, QWidget *now) { showDefaultFor(now); });
}

void Dialog::makeWindow() {
    m_window = new MessageWindow(this);
    m_window->setProcedure(
        [this](std::uint32_t message, WParam w, LParam l) { return windowProc(message, w, l); });
    m_handle.store(m_window->handle());
}

Dialog::Dialog(int templateId, QWidget *parent, const Module *module)
    : Dialog(
          [&]() -> const DialogTemplate & {
              const DialogTemplate *t =
                  (module != nullptr ? *module : appModule()).dialog(templateId);
              // An unknown id gives a dialog built from the empty template instead of a failure.
              return t != nullptr ? *t : emptyTemplate();
          }(),
          parent, module) {}

Dialog::~Dialog() {
    // The focus moves while the widget parts are torn down, after this destructor.
    QObject::disconnect(m_focusConnection);
    // No onDestroy() here: the derived parts are gone. The window goes with its QObject child.
    m_handle.store(nullptr);
    if (m_window != nullptr) {
        m_window->destroyWindow();
    }
}

QRect Dialog::dialogToPixels(const QRect &dialogUnits) const {
    return mapDialogRect(dialogUnits, m_baseUnits);
}

void Dialog::build(const Module *module) {
    BuiltDialog built =
        buildFromTemplate(*this, m_template, module != nullptr ? *module : appModule());
    m_baseUnits = built.baseUnits;
    m_templateDefault = built.templateDefault;
    for (const BuiltControl &c : built.controls) {
        connectNotifications(c.widget, c.id, c.kind);
        m_order.emplace_back(c.widget);
        // A control without an id still takes its place in m_order. When an id is repeated, the
        // later control replaces the earlier one in m_byId.
        if (c.id != kStaticId) {
            m_byId[c.id] = c.widget;
        }
    }
    applyTabOrder();
}

QWidget *Dialog::control(int id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second.data();
}

// Puts replacement in the place of old, with its identity, look, text, label links, stacking and
// tab position, and then deletes old. Pointers to old that callers hold dangle afterwards.
void Dialog::replaceControl(QWidget *old, QWidget *replacement) {
    const int id = controlId(old);
    // A replacement that is no QPushButton leaves no template default; Enter then sends kIdOk
    // unless a push button has the focus.
    if (old == m_templateDefault) {
        m_templateDefault = qobject_cast<QPushButton *>(replacement);
    }
    setControlIdentity(replacement, id, controlStyles(old));
    replacement->setGeometry(old->geometry());
    replacement->setFont(old->font());
    replacement->setFocusPolicy(old->focusPolicy());
    replacement->setEnabled(old->isEnabled());
    setControlText(replacement, controlText(old));
    // The label that names the old control names its replacement; a replaced label keeps
    // naming its control.
    for (QLabel *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == old) {
            label->setBuddy(replacement);
        }
    }
    if (auto *oldLabel = qobject_cast<QLabel *>(old); oldLabel != nullptr && oldLabel->buddy()) {
        if (auto *newLabel = qobject_cast<QLabel *>(replacement)) {
            newLabel->setBuddy(oldLabel->buddy());
        }
    }
    // stackUnder() works between siblings only, so replacement must already be a child of old's
    // parent.
    replacement->stackUnder(old);
    replacement->setVisible(!old->isHidden());
    // Swapping the entry in place keeps the tab position. It must come before the delete: the
    // guarded pointers turn null then, and no entry would match old any more.
    for (auto &entry : m_order) {
        if (entry == old) {
            entry = replacement;
        }
    }
    m_byId[id] = replacement;
    delete old;
    applyTabOrder();
}

void Dialog::applyTabOrder() {
    QWidget *previous = nullptr;
    for (const auto &w : m_order) {
        // Controls that take no focus are left out of the chain: for an edit, a label and a
        // button, one call links the edit to the button. Disabled and hidden controls stay in,
        // because Qt passes over them when the focus moves.
        if (w == nullptr || w->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, w);
        }
        previous = w;
    }
}

void Dialog::connectNotifications(QWidget *w, int id, ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                // clicked() is not emitted by setChecked(), so setRadioIndex() causes no command.
                QObject::connect(button, &QAbstractButton::clicked, this,
                                 [this, id] { command(id, kBnClicked); });
            }
            break;
        case ControlKind::Edit:
            // Connected after the template text was set: that text is no change.
            if (auto *edit = qobject_cast<QLineEdit *>(w)) {
                // textChanged() also comes for text set by the program, so setControlText() with a
                // different text sends kEnChange too.
                QObject::connect(edit, &QLineEdit::textChanged, this,
                                 [this, id] { command(id, kEnChange); });
            } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
                QObject::connect(plain, &QPlainTextEdit::textChanged, this,
                                 [this, id] { command(id, kEnChange); });
            }
            // eventFilter() turns the focus loss of the edit into kEnKillFocus.
            w->installEventFilter(this);
            break;
        case ControlKind::ListView:
            if (auto *list = qobject_cast<QTreeWidget *>(w)) {
                // Rows count top-level items from 0; no item, or one nested below another, gives
                // -1.
                auto row = [list](QTreeWidgetItem *item) {
                    return item != nullptr ? list->indexOfTopLevelItem(item) : -1;
                };
                auto notifyList = [this, id](int code, int item) {
                    if (notifies()) {
                        onNotify(id, ListNotification{code, item, 0});
                    }
                };
                QObject::connect(list, &QTreeWidget::itemClicked, this,
                                 [=](QTreeWidgetItem *item) { notifyList(kNmClick, row(item)); });
                QObject::connect(list, &QTreeWidget::itemDoubleClicked, this,
                                 [=](QTreeWidgetItem *item) { notifyList(kNmDblClk, row(item)); });
                QObject::connect(
                    list, &QTreeWidget::currentItemChanged, this,
                    [=](QTreeWidgetItem *item) { notifyList(kLvnItemChanged, row(item)); });
                w->installEventFilter(this);
            }
            break;
        default:
            break;
    }
}

void Dialog::onNotify(int, const ListNotification &) {}

bool Dialog::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && notifies()) {
        auto *list = qobject_cast<QTreeWidget *>(watched);
        if (list != nullptr && list->parentWidget() == this) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            QPointer<Dialog> guard(this);
            // The list has not handled the key yet, so the row is the one before any move: Down on
            // row 2 reports row 2, and the move to row 3 follows as kLvnItemChanged.
            onNotify(
                controlId(list),
                ListNotification{kLvnKeyDown, list->indexOfTopLevelItem(list->currentItem()), key});
            if (!guard) {
                return true;  // the handler destroyed the dialog: the key goes nowhere
            }
        }
    }
    const bool isEdit = qobject_cast<QLineEdit *>(watched) != nullptr ||
                        qobject_cast<QPlainTextEdit *>(watched) != nullptr;
    if (event->type() == QEvent::FocusOut && isEdit && notifies()) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w != nullptr && w->parentWidget() == this) {
            const int id = controlId(w);
            if (id != kStaticId) {
                command(id, kEnKillFocus);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Hands the code to onCommand() through m_commandCode, because the handler's argument is only the
// id. Commands nest: a click handler that sets an edit's text gets kEnChange inside its
// kBnClicked, and restoring the previous code lets it go on seeing kBnClicked.
void Dialog::command(int id, int code) {
    const int previous = m_commandCode;
    m_commandCode = code;
    QPointer<Dialog> guard(this);
    onCommand(id);
    if (guard) {
        m_commandCode = previous;
    }
}

QButtonGroup *Dialog::radioGroupOf(int id) const {
    auto *radio = qobject_cast<QRadioButton *>(control(id));
    return radio != nullptr ? radio->group() : nullptr;
}

// The index is the position in the order in which the buttons joined the group, whichever member
// firstId names. No group and no checked button both give -1.
int Dialog::radioIndex(int firstId) const {
    QButtonGroup *group = radioGroupOf(firstId);
    if (group == nullptr) {
        return -1;
    }
    const QList<QAbstractButton *> buttons = group->buttons();
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->isChecked()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Dialog::setRadioIndex(int firstId, int index) {
    QButtonGroup *group = radioGroupOf(firstId);
    if (group == nullptr) {
        return false;
    }
    const QList<QAbstractButton *> buttons = group->buttons();
    // With three buttons, 0 to 2 check one and -1 clears the choice; -2 or 3 is refused and
    // changes nothing.
    if (index < -1 || index >= buttons.size()) {
        return false;
    }
    if (index == -1) {
        // An exclusive group keeps one button checked; none at all needs it off for a moment.
        group->setExclusive(false);
        for (QAbstractButton *b : buttons) {
            b->setChecked(false);
        }
        group->setExclusive(true);
    } else {
        buttons[index]->setChecked(true);
    }
    return true;
}

bool Dialog::beginShowing() {
    if (isShowing()) {
        return true;  // create() on a dialog that shows already
    }
    // endShowing() gave up the window of an earlier showing, so a dialog that is shown again has a
    // new handle.
    if (m_window == nullptr) {
        makeWindow();
    }
    m_lifecycle = Lifecycle::Initialising;
    // Reset before onInitDialog(), so that a result set there by endDialog() survives for
    // doModal() to return.
    setResult(0);
    QPointer<Dialog> guard(this);
    const bool focusFirst = onInitDialog();
    if (!guard) {
        return false;
    }
    if (m_lifecycle == Lifecycle::Initialising) {
        m_lifecycle = Lifecycle::Shown;
    } else if (m_lifecycle != Lifecycle::Shown) {
        return false;  // onInitDialog() ended the showing
    }
    // When onInitDialog() returns false, the focus stays where it left it.
    if (focusFirst) {
        for (const auto &w : m_order) {
            // isHidden() is asked and not isVisible(): the dialog is not on screen yet, so none of
            // its controls counts as visible.
            if (w != nullptr && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
                !w->isHidden()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    return true;
}

void Dialog::endShowing() {
    // The lifecycle has left the showing already: onDestroy() sees a dialog that does not show.
    m_handle.store(nullptr);
    MessageWindow *window = m_window;
    // Cleared before onDestroy(), so that a handler that shows the dialog again gets a new window
    // and not the one given up here.
    m_window = nullptr;
    if (window != nullptr) {
        // The window may be delivering the message whose handler ended the dialog.
        window->destroyWindow();
        window->deleteLater();
    }
    // Comes last because the handler may delete the dialog; neither this method nor done() touches
    // a member afterwards.
    onDestroy();
}

int Dialog::doModal() {
    QPointer<Dialog> guard(this);
    if (!beginShowing()) {
        // A showing that onInitDialog() ended never enters exec(), and its result is returned
        // directly; -1 means that the dialog was deleted.
        return guard ? result() : -1;
    }
    return exec();
}

void Dialog::create() {
    if (beginShowing()) {
        show();
    }
}

void Dialog::done(int r) {
    QPointer<Dialog> guard(this);
    // Hiding moves the focus away; an edit's focus loss then is no command of the user's.
    const bool wasEnding = isEnding();
    markEnding();
    QDialog::done(r);
    // Slots on finished(), accepted() or rejected() may have deleted the dialog.
    if (!guard) {
        return;
    }
    // Read before m_lifecycle changes on the next line, as it decides whether there is a showing
    // to end.
    const bool showing = isShowing();
    // Ended is for a done() within an ending that began earlier, as in endDialog(), which turns it
    // into NotShown once done() has returned. A done() on its own goes straight to NotShown.
    m_lifecycle = wasEnding ? Lifecycle::Ended : Lifecycle::NotShown;
    if (showing) {
        endShowing();
    }
}

LResult Dialog::windowProc(std::uint32_t, WParam, LParam) {
    return 0;
}

void Dialog::onCommand(int id) {
    // Only clicks count as OK or Cancel; a change or focus loss in an edit that has one of these
    // ids must not end the dialog.
    if (m_commandCode != kBnClicked) {
        return;
    }
    if (id == kIdOk) {
        onOK();
    } else if (id == kIdCancel) {
        onCancel();
    }
}

void Dialog::onSysCommand(unsigned sysCommand) {
    if (sysCommand == kScClose) {
        // Sent as a click on Cancel, so that onCommand() sees the closing of the window the same
        // way as the button.
        command(kIdCancel, kBnClicked);
    }
}

void Dialog::keyPressEvent(QKeyEvent *event) {
    // Ctrl, Alt and Meta combinations are left to Qt. The keypad flag must pass, because the
    // keypad's Enter carries it.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter is not passed on to QDialog, which would click the default button itself, and
            // Escape below would go straight to reject() there. As commands, both reach
            // onCommand() first.
            command(enterCommandId(), kBnClicked);
            return;
        case Qt::Key_Escape:
            command(kIdCancel, kBnClicked);
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

bool Dialog::setDefaultButton(int id) {
    auto *button = qobject_cast<QPushButton *>(control(id));
    if (button == nullptr) {
        return false;
    }
    m_templateDefault = button;
    // While nothing has the focus, the button stands in for it, so that showDefaultFor() does not
    // return early and the new default gets its look.
    showDefaultFor(focusWidget() != nullptr ? focusWidget() : button);
    return true;
}

int Dialog::defaultButtonId() const {
    // This is the remembered default even while another push button has the focus and would
    // receive Enter.
    return m_templateDefault != nullptr ? controlId(m_templateDefault) : kIdOk;
}

void Dialog::showDefaultFor(QWidget *focus) {
    if (focus == nullptr || focus->window() != this) {
        return;  // the focus went to another window: the look stays as it was
    }
    auto *focusedButton = qobject_cast<QPushButton *>(focus);
    // A push button inside a composite control is not one of the dialog's own, so the template
    // default keeps the look while it has the focus.
    if (focusedButton != nullptr && focusedButton->parentWidget() != this) {
        focusedButton = nullptr;
    }
    // With OK as the template default, focus on a Help button moves the look to Help, and focus on
    // an edit gives it back to OK.
    QPushButton *look = focusedButton != nullptr ? focusedButton : m_templateDefault.data();
    for (const auto &w : m_order) {
        if (auto *button = qobject_cast<QPushButton *>(w.data())) {
            if (button->isDefault() != (button == look)) {
                button->setDefault(button == look);
            }
        }
    }
}

int Dialog::enterCommandId() const {
    // A push button that has the focus is the default while it has it.
    if (auto *focused = qobject_cast<QPushButton *>(focusWidget());
        focused != nullptr && focused->parentWidget() == this && focused->isEnabled() &&
        focused->isVisible()) {
        return controlId(focused);
    }
    if (m_templateDefault != nullptr && m_templateDefault->isEnabled()) {
        return controlId(m_templateDefault);
    }
    // Without a template default, Enter still reaches onOK(), even in a dialog that has no OK
    // button.
    return kIdOk;
}

void Dialog::endDialog(int result) {
    markEnding();
    QPointer<Dialog> guard(this);
    done(result);
    // The guard covers handlers that deleted the dialog during done(). A state other than Ended is
    // left alone, since a handler may have started a new showing.
    if (guard && m_lifecycle == Lifecycle::Ended) {
        m_lifecycle = Lifecycle::NotShown;
    }
}

void Dialog::closeEvent(QCloseEvent *event) {
    // A close during an ending goes through to Qt; otherwise it would start another Cancel
    // command. Any other close is ignored and becomes a Cancel command, so the window stays open
    // unless the handler ends the dialog.
    if (isEnding()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    onSysCommand(kScClose);
}

}  // namespace pui
