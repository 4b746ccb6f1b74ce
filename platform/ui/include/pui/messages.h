// Window messages of the UI layer: message numbers, the window procedure interface and
// synchronous sends.
//
// Posted messages go through the process-wide window table of platform/core (see
// message_window.h); sent messages are plain calls on the UI thread.
#pragma once

#include <cstdint>

class QObject;

namespace pui {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers the dialogs and protocol handlers rely on.
inline constexpr std::uint32_t kWmTimer = 0x0113;  // wParam: timer id
inline constexpr std::uint32_t kWmUser = 0x0400;   // first private message of a window class
inline constexpr std::uint32_t kWmApp = 0x8000;    // first private message of an application

// Something that answers window messages: a dialog, a sheet, a test probe.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) = 0;
};

// Sends a message to target and returns once it has been handled (UI thread only). The handler
// is target itself when it is a MessageHandler, otherwise the MessageWindow directly owned by
// target. Returns false when target has no handler; *result receives the handler's answer.
bool sendMessage(QObject *target, std::uint32_t message, WParam wParam, LParam lParam,
                 LResult *result = nullptr);

}  // namespace pui
