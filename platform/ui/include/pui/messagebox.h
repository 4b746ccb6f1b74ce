// Message boxes with a given caption, buttons and icon, on the UI thread or asked for from a
// worker thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "pcore/event.h"
#include "pui/dialog.h"

class QWidget;

namespace pui {

// Buttons (low four bits) and icon (next four bits), combined with |.
enum MessageBoxFlags : std::uint32_t {
    kMbOk = 0x00,
    kMbOkCancel = 0x01,
    kMbAbortRetryIgnore = 0x02,
    kMbYesNoCancel = 0x03,
    kMbYesNo = 0x04,
    kMbRetryCancel = 0x05,
    kMbIconStop = 0x10,  // also the error icon
    kMbIconQuestion = 0x20,
    kMbIconExclamation = 0x30,  // also the warning icon
    kMbIconInformation = 0x40,
};

struct MessageBoxRequest {
    QWidget *owner = nullptr;
    QString text;
    QString caption;
    std::uint32_t flags = kMbOk;
};

// Shows the box modally over owner (none: a window of its own) and returns the DialogResult of
// the button chosen; closing the box counts as Cancel (or OK when it has only OK).
// UI thread only.
int messageBox(QWidget *owner, const QString &text, const QString &caption,
               std::uint32_t flags = kMbOk);

// From any thread: shows an owner-less box on the UI thread and waits for the answer. On the UI
// thread itself this is messageBox(nullptr, ...).
//
// The worker waits until the box is answered, or until stop is requested: then it gets kIdCancel
// at once, a box not yet shown is never shown and a box on screen is closed. A UI thread that
// waits for such a worker (a Cancel that joins it) must request stop first: while the UI thread
// waits, the box cannot be shown, and the worker would wait for it. Without a stop the request
// stays queued while the event loop is not running, also after it ended; it is dropped, with
// the answer kIdCancel, only when the application object is destroyed. When there is no
// application object the answer is kIdCancel.
int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags = kMbOk,
                         std::stop_token stop = {});
// The same with the dialog's stop object: the one requestStop() that tells the worker to end
// (its event, for waits between steps) also withdraws the box (its token), so a dialog that
// signals stop and then waits for its worker cannot freeze on a box nobody can show.
int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags,
                         const pcore::StopEvent &stop);

// Test hook: answers every box instead of showing it (called on the UI thread). Returns the
// previous hook; an empty function restores real boxes.
using MessageBoxHook = std::function<int(const MessageBoxRequest &)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

}  // namespace pui
