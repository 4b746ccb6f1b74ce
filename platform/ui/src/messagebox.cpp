#include "pui/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pui {
namespace {

MessageBoxHook &hook() {
    static MessageBoxHook h;
    return h;
}

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    int escapeResult;
};

ButtonSet buttonsFor(std::uint32_t flags) {
    switch (flags & 0x0F) {
        case kMbOkCancel:
            return {QMessageBox::Ok | QMessageBox::Cancel, kIdCancel};
        case kMbAbortRetryIgnore:
            return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, kIdAbort};
        case kMbYesNoCancel:
            return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, kIdCancel};
        case kMbYesNo:
            return {QMessageBox::Yes | QMessageBox::No, kIdNo};
        case kMbRetryCancel:
            return {QMessageBox::Retry | QMessageBox::Cancel, kIdCancel};
        default:
            return {QMessageBox::Ok, kIdOk};
    }
}

QMessageBox::Icon iconFor(std::uint32_t flags) {
    switch (flags & 0xF0) {
        case kMbIconStop:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int resultFor(QMessageBox::StandardButton button, int escapeResult) {
    switch (button) {
        case QMessageBox::Ok:
            return kIdOk;
        case QMessageBox::Cancel:
            return kIdCancel;
        case QMessageBox::Abort:
            return kIdAbort;
        case QMessageBox::Retry:
            return kIdRetry;
        case QMessageBox::Ignore:
            return kIdIgnore;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        default:
            return escapeResult;
    }
}

// The answer a worker waits for. `done` is set once: by the answer, by the worker's stop
// token (withdrawn: Cancel), or by the last copy of the queued request going away unrun (it is
// destroyed with the application object, which also answers Cancel). `box` is the box on
// screen for the request; it is touched on the UI thread only.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int result = kIdCancel;
    QPointer<QMessageBox> box;

    void answer(int value) {
        {
            std::lock_guard lock(mutex);
            if (!done) {
                done = true;
                result = value;
            }
        }
        cv.notify_all();
    }
    bool answered() {
        std::lock_guard lock(mutex);
        return done;
    }
};

struct AnswerGuard {
    explicit AnswerGuard(std::shared_ptr<PendingAnswer> p) : pending(std::move(p)) {}
    AnswerGuard(const AnswerGuard &) = delete;
    AnswerGuard &operator=(const AnswerGuard &) = delete;
    ~AnswerGuard() { pending->answer(kIdCancel); }
    std::shared_ptr<PendingAnswer> pending;
};

// Shows a real box (or asks the hook) and returns the answer; *shown names the box while it is
// on screen.
int showBox(QWidget *owner, const QString &text, const QString &caption, std::uint32_t flags,
            QPointer<QMessageBox> *shown) {
    if (hook()) {
        return hook()(MessageBoxRequest{owner, text, caption, flags});
    }
    const ButtonSet set = buttonsFor(flags);
    QMessageBox box(iconFor(flags), caption, text, set.buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    if (owner == nullptr) {
        // A box without an owner (a worker's) still belongs over the window the user works in.
        // A Wayland compositor places every window itself and puts a box over another window
        // only when told that it belongs to it; X11 window managers centre it there too.
        QWidget *over = QApplication::activeModalWidget();
        if (over == nullptr) {
            over = QApplication::activeWindow();
        }
        if (over != nullptr && over->window()->windowHandle() != nullptr) {
            box.winId();
            box.windowHandle()->setTransientParent(over->window()->windowHandle());
        }
    }
    if (shown != nullptr) {
        *shown = &box;
    }
    box.exec();
    return resultFor(box.standardButton(box.clickedButton()), set.escapeResult);
}

// Shows the box for a worker's request on the UI thread, unless it was withdrawn meanwhile.
void showForWorker(const std::shared_ptr<PendingAnswer> &pending, const QString &text,
                   const QString &caption, std::uint32_t flags) {
    if (!pending->answered()) {
        pending->answer(showBox(nullptr, text, caption, flags, &pending->box));
    }
}

}  // namespace

int messageBox(QWidget *owner, const QString &text, const QString &caption, std::uint32_t flags) {
    return showBox(owner, text, caption, flags, nullptr);
}

int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags,
                         std::stop_token stop) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr || stop.stop_requested()) {
        return kIdCancel;
    }
    if (QThread::currentThread() == app->thread()) {
        return messageBox(nullptr, text, caption, flags);
    }
    auto pending = std::make_shared<PendingAnswer>();
    auto guard = std::make_shared<AnswerGuard>(pending);
    QMetaObject::invokeMethod(
        app, [guard, text, caption, flags] { showForWorker(guard->pending, text, caption, flags); },
        Qt::QueuedConnection);
    guard.reset();
    {
        // Runs on the thread that requests the stop, typically the UI thread about to wait for
        // this worker: answer Cancel now, and close the box if it is already on screen.
        std::stop_callback withdraw(stop, [pending, app] {
            pending->answer(kIdCancel);
            QMetaObject::invokeMethod(
                app,
                [pending] {
                    if (pending->box) {
                        pending->box->reject();
                    }
                },
                Qt::QueuedConnection);
        });
        std::unique_lock lock(pending->mutex);
        pending->cv.wait(lock, [&] { return pending->done; });
    }
    std::lock_guard lock(pending->mutex);
    return pending->result;
}

int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags,
                         const pcore::StopEvent &stop) {
    return messageBoxFromWorker(text, caption, flags, stop.token());
}

MessageBoxHook setMessageBoxHook(MessageBoxHook newHook) {
    MessageBoxHook previous = std::move(hook());
    hook() = std::move(newHook);
    return previous;
}

}  // namespace pui
