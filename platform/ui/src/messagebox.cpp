#include "pui/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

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

// The answer a worker waits for. If the request is dropped unanswered (the application ended
// its event loop), the destructor of the last copy answers Cancel, so no worker waits forever.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int result = kIdCancel;

    void answer(int value) {
        std::lock_guard lock(mutex);
        if (!done) {
            done = true;
            result = value;
        }
        cv.notify_all();
    }
};

struct AnswerGuard {
    explicit AnswerGuard(std::shared_ptr<PendingAnswer> p) : pending(std::move(p)) {}
    AnswerGuard(const AnswerGuard &) = delete;
    AnswerGuard &operator=(const AnswerGuard &) = delete;
    ~AnswerGuard() { pending->answer(kIdCancel); }
    std::shared_ptr<PendingAnswer> pending;
};

}  // namespace

int messageBox(QWidget *owner, const QString &text, const QString &caption, std::uint32_t flags) {
    if (hook()) {
        return hook()(MessageBoxRequest{owner, text, caption, flags});
    }
    const ButtonSet set = buttonsFor(flags);
    QMessageBox box(iconFor(flags), caption, text, set.buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    return resultFor(box.standardButton(box.clickedButton()), set.escapeResult);
}

int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        return kIdCancel;
    }
    if (QThread::currentThread() == app->thread()) {
        return messageBox(nullptr, text, caption, flags);
    }
    auto pending = std::make_shared<PendingAnswer>();
    auto guard = std::make_shared<AnswerGuard>(pending);
    QMetaObject::invokeMethod(
        app,
        [guard, text, caption, flags] {
            guard->pending->answer(messageBox(nullptr, text, caption, flags));
        },
        Qt::QueuedConnection);
    guard.reset();
    std::unique_lock lock(pending->mutex);
    pending->cv.wait(lock, [&] { return pending->done; });
    return pending->result;
}

MessageBoxHook setMessageBoxHook(MessageBoxHook newHook) {
    MessageBoxHook previous = std::move(hook());
    hook() = std::move(newHook);
    return previous;
}

}  // namespace pui
