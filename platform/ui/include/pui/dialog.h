// Dialogs built from templates: controls made from the template in tab order, looked up by id,
// rebound to custom control classes, and a window procedure for posted, sent and timer
// messages.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "pui/dialog_template.h"
#include "pui/message_window.h"
#include "pui/messages.h"

class QButtonGroup;
class QPushButton;

namespace pui {

class Module;

// Results of modal dialogs and message boxes.
enum DialogResult : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7,
};

inline constexpr unsigned kScClose = 0xF060;

// Notification codes of a command (Dialog::commandCode() while onCommand() runs).
enum CommandCode : int {
    kBnClicked = 0x0000,    // a push button, check box or radio button was clicked (also Enter
                            // and Escape)
    kEnKillFocus = 0x0200,  // an edit lost the focus
    kEnChange = 0x0300,     // an edit's text changed (by the user or by the program)
};

// Notifications of a list view (Dialog::onNotify()).
enum ListNotifyCode : int {
    kNmClick = -2,           // an item (or the empty area: item -1) was clicked
    kNmDblClk = -3,          // an item was double-clicked
    kLvnItemChanged = -101,  // the current item changed (item: the new one, -1 for none)
    kLvnKeyDown = -155,      // a key was pressed while the list had the focus (key: Qt::Key)
};
struct ListNotification {
    int code = 0;
    int item = -1;  // row of the item, -1 for none
    int key = 0;    // kLvnKeyDown only
};

// The id and style bits a control was made with (kStaticId / 0 for other widgets).
int controlId(const QWidget *control);
Styles controlStyles(const QWidget *control);
void setControlIdentity(QWidget *control, int id, Styles styles);
// The child of parent with this id, or null.
QWidget *findControl(const QWidget *parent, int id);

// The text of a control as the dialog code sees it: a label's or button's text, an edit's
// contents, a group box's title.
QString controlText(const QWidget *control);
void setControlText(QWidget *control, const QString &text);

// Custom control classes for ControlKind::Custom: the factory makes the widget as a child of
// parent; the dialog then applies geometry, id, styles and text.
using ControlFactory = std::function<QWidget *(const ControlTemplate &, QWidget *parent)>;
void registerControlClass(const QString &className, ControlFactory factory);

// Controls that want to know when a dialog binds them in place of a template control (the
// moment the control's fonts, brushes and tool tips are created).
class BindableControl {
public:
    virtual ~BindableControl() = default;
    virtual void preSubclassWindow() = 0;
};

class Dialog : public QDialog, public MessageHandler {
public:
    // Builds the window and its controls from the template; module (default: the program's)
    // supplies pictures. A missing template gives an empty dialog.
    explicit Dialog(const DialogTemplate &dialogTemplate, QWidget *parent = nullptr,
                    const Module *module = nullptr);
    Dialog(int templateId, QWidget *parent = nullptr, const Module *module = nullptr);
    ~Dialog() override;

    const DialogTemplate &dialogTemplate() const { return m_template; }
    QSize baseUnits() const { return m_baseUnits; }
    QRect dialogToPixels(const QRect &dialogUnits) const;

    QWidget *control(int id) const;
    template <class T>
    T *controlAs(int id) const {
        return dynamic_cast<T *>(control(id));
    }
    // Controls in template order.
    const std::vector<QPointer<QWidget>> &controls() const { return m_order; }

    // Replaces the control with this id by a new T made as a child of this dialog. The new
    // control takes its place: geometry, id, styles, text, font, enabled and visible state,
    // and its position in the tab order. Then, for BindableControl, preSubclassWindow().
    // Returns null (and makes nothing) when there is no such control.
    template <class T>
    T *bind(int id) {
        QWidget *old = control(id);
        if (old == nullptr) {
            return nullptr;
        }
        auto *replacement = new T(this);
        replaceControl(old, replacement);
        if (auto *bindable = dynamic_cast<BindableControl *>(replacement)) {
            bindable->preSubclassWindow();
        }
        return replacement;
    }

    // Each showing of the dialog (doModal() or create()) runs like the life of a window: it
    // starts with a fresh window handle and onInitDialog(), and it ends when endDialog() (or
    // done(), accept(), reject()) is called: the window is destroyed (its handle dead: posts to
    // it fail and posts still queued are dropped; its timers killed; its socket registrations
    // cancelled), then onDestroy() runs. The next showing gets a new handle and runs
    // onInitDialog() again. Between showings messageHandle() is null and setTimer() fails.
    // endDialog() called from onInitDialog() ends the showing at once: doModal() returns the
    // result without showing the window, create() shows nothing.
    // The destructor of a dialog that is still showing destroys its window too, but cannot call
    // the overridden onDestroy() any more: end a dialog before destroying it.
    //
    // Runs the dialog modally and returns the result given to endDialog().
    int doModal();
    // Shows the dialog without a modal loop.
    void create();
    // Ends the modal loop (or hides a modeless dialog) with this result.
    void endDialog(int result);
    void done(int result) override;
    // True from the start of a showing (before onInitDialog()) until its end.
    bool isShowing() const {
        return m_lifecycle == Lifecycle::Initialising || m_lifecycle == Lifecycle::Shown ||
               m_lifecycle == Lifecycle::Ending;
    }

    // The window handle of the current showing for posts from other threads, and its timers.
    // Workers post with pui::postMessage(handle, ...) on a handle they were given: that call
    // never touches the dialog object, which may be gone by then.
    pcore::WindowHandle messageHandle() const { return m_handle.load(); }
    // Posts through the current handle (read atomically; the window object is not touched).
    // A worker should still prefer pui::postMessage(handle, ...), which does not need the
    // dialog object to exist.
    bool postMessage(std::uint32_t message, WParam wParam, LParam lParam) const {
        return pcore::postMessage(m_handle.load(), message, wParam, lParam);
    }
    // Timers of the current window; 0 / false when there is none (between showings). The
    // interval is clamped to 10 ms .. 0x7FFFFFFF ms (see MessageWindow::setTimer).
    WParam setTimer(WParam id, unsigned intervalMs) {
        return m_window != nullptr ? m_window->setTimer(id, intervalMs) : 0;
    }
    bool killTimer(WParam id) { return m_window != nullptr && m_window->killTimer(id); }

    // Radio-group exchange: the index (in template order) of the checked button of the group
    // that contains the radio button firstId, or -1 when none is checked or firstId is no radio
    // button. setRadioIndex() checks the index-th button of the group (-1: none) and returns
    // false when there is no such button; it sends no notifications.
    int radioIndex(int firstId) const;
    bool setRadioIndex(int firstId, int index);

    // The default push button (at first the template's DefPushButton): Enter's command while no
    // push button has the focus. setDefaultButton() is false (and changes nothing) when id names
    // no push button; defaultButtonId() is kIdOk when there is none.
    bool setDefaultButton(int id);
    int defaultButtonId() const;

    LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
        return windowProc(message, wParam, lParam);
    }

protected:
    // Called at the start of every showing, before the window is shown. Returning true gives
    // the focus to the first control in tab order.
    virtual bool onInitDialog() { return true; }
    // Called at the end of every showing, after its window was destroyed (see doModal()).
    virtual void onDestroy() {}
    // Posted, sent and timer messages.
    virtual LResult windowProc(std::uint32_t message, WParam wParam, LParam lParam);
    // A command: a push button, check box or radio button was clicked, an edit's text changed or
    // it lost the focus (commandCode() tells which), or Enter or Escape (kIdCancel) was pressed.
    // Enter sends the id of the push button that has the focus; when no push button has it, the
    // template's default button (DefPushButton) when it is enabled; otherwise kIdOk. The default
    // sends kIdOk to onOK() and kIdCancel to onCancel() when they come as kBnClicked. The
    // default look follows the same rule: a push button shows as the default while it has the
    // focus, the template's default button otherwise.
    virtual void onCommand(int id);
    // A list view made from the template notified its dialog. The default does nothing. Item
    // data, pictures and header sort marks are the QTreeWidget's own (data(0, Qt::UserRole),
    // setIcon(), header()->setSortIndicator()).
    virtual void onNotify(int id, const ListNotification &notification);
    // The notification code of the command being handled (kBnClicked outside onCommand()).
    int commandCode() const { return m_commandCode; }
    virtual void onOK() { endDialog(kIdOk); }
    virtual void onCancel() { endDialog(kIdCancel); }
    // The close box and Alt+F4 arrive as kScClose; the default behaves as Escape.
    virtual void onSysCommand(unsigned command);

    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Turns list-view key presses and edit focus losses into notifications; a subclass with a
    // filter of its own passes what it does not take on to this one.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(const Module *module);
    void replaceControl(QWidget *old, QWidget *replacement);
    void applyTabOrder();
    void connectNotifications(QWidget *control, int id, ControlKind kind);
    void command(int id, int code);
    void makeWindow();
    bool beginShowing();
    void endShowing();
    int enterCommandId() const;
    void showDefaultFor(QWidget *focus);
    QButtonGroup *radioGroupOf(int id) const;

    DialogTemplate m_template;
    QSize m_baseUnits;
    MessageWindow *m_window = nullptr;
    std::atomic<pcore::WindowHandle> m_handle{nullptr};
    std::vector<QPointer<QWidget>> m_order;
    std::map<int, QPointer<QWidget>> m_byId;
    // Where the dialog is in its showings (see doModal()).
    enum class Lifecycle {
        NotShown,      // no showing: before the first, between showings
        Initialising,  // a showing began and onInitDialog() runs
        Shown,         // the showing runs
        Ending,        // done() runs and the showing's window still exists
        Ended,         // done() still runs, but the showing is over (or there was none)
    };
    // While done() runs: a close event is let through, notifications are not sent.
    bool isEnding() const {
        return m_lifecycle == Lifecycle::Ending || m_lifecycle == Lifecycle::Ended;
    }
    // List notifications and edit focus losses reach the handlers only while a showing runs
    // and is not being ended.
    bool notifies() const {
        return m_lifecycle == Lifecycle::Initialising || m_lifecycle == Lifecycle::Shown;
    }
    void markEnding() { m_lifecycle = isShowing() ? Lifecycle::Ending : Lifecycle::Ended; }

    Lifecycle m_lifecycle = Lifecycle::NotShown;
    int m_commandCode = kBnClicked;
    QMetaObject::Connection m_focusConnection;
    QPointer<QPushButton> m_templateDefault;  // the DefPushButton of the template, if any
};

}  // namespace pui
