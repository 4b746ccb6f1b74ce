// Dialogs built from templates: controls made from the template in tab order, looked up by id,
// rebound to custom control classes, and a window procedure for posted, sent and timer
// messages.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "pui/dialog_template.h"
#include "pui/message_window.h"
#include "pui/messages.h"

class QButtonGroup;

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

    // Runs the dialog modally: onInitDialog() once, then the modal loop; returns the result
    // given to endDialog().
    int doModal();
    // Shows the dialog without a modal loop (onInitDialog() once).
    void create();
    // Ends the modal loop (or hides a modeless dialog) with this result.
    void endDialog(int result);

    // The window handle for posts from other threads, and the timers of this window.
    pcore::WindowHandle messageHandle() const { return m_window->handle(); }
    bool postMessage(std::uint32_t message, WParam wParam, LParam lParam) const {
        return m_window->post(message, wParam, lParam);
    }
    WParam setTimer(WParam id, unsigned intervalMs) { return m_window->setTimer(id, intervalMs); }
    bool killTimer(WParam id) { return m_window->killTimer(id); }

    LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
        return windowProc(message, wParam, lParam);
    }

protected:
    // Called once before the dialog is first shown. Returning true gives the focus to the
    // first control in tab order.
    virtual bool onInitDialog() { return true; }
    // Posted, sent and timer messages.
    virtual LResult windowProc(std::uint32_t message, WParam wParam, LParam lParam);
    // A push button was clicked, or Enter (the default button's id, else kIdOk) or Escape
    // (kIdCancel) was pressed. The default sends kIdOk to onOK() and kIdCancel to onCancel().
    virtual void onCommand(int id);
    virtual void onOK() { endDialog(kIdOk); }
    virtual void onCancel() { endDialog(kIdCancel); }
    // The close box and Alt+F4 arrive as kScClose; the default behaves as Escape.
    virtual void onSysCommand(unsigned command);

    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build(const Module *module);
    QWidget *makeControl(const ControlTemplate &control, const Module *module,
                         QButtonGroup *&radioGroup);
    void replaceControl(QWidget *old, QWidget *replacement);
    void applyTabOrder();
    void initOnce();

    DialogTemplate m_template;
    QSize m_baseUnits;
    MessageWindow *m_window;
    std::vector<QPointer<QWidget>> m_order;
    std::map<int, QPointer<QWidget>> m_byId;
    bool m_initialised = false;
    bool m_ending = false;
};

}  // namespace pui
