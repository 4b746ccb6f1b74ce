// Message boxes with a given caption, buttons and icon, on the UI thread or asked for from a
// worker thread.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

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
// thread itself this is messageBox(nullptr, ...). When the application goes away before the box
// could be shown, the answer is kIdCancel.
int messageBoxFromWorker(const QString &text, const QString &caption, std::uint32_t flags = kMbOk);

// Test hook: answers every box instead of showing it (called on the UI thread). Returns the
// previous hook; an empty function restores real boxes.
using MessageBoxHook = std::function<int(const MessageBoxRequest &)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

}  // namespace pui
