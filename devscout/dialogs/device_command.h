// What the task dialogs share for talking to one device: a short-lived discovery client, the
// device's texts, the password as the library takes it, and the command error report.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "dd/dd.h"

class QWidget;

namespace devscout {

// A discovery client with the program's signature for the life of this object. ddOpen may
// fail; every command on a null client then fails as the library's contract says.
class DeviceClient {
public:
    DeviceClient();
    ~DeviceClient();
    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;
    DdClient *get() const { return m_client; }

private:
    DdClient *m_client;
};

// A password held for one command: the bytes the library takes, wiped when it goes.
class PasswordBytes {
public:
    explicit PasswordBytes(const QString &password);
    ~PasswordBytes();
    PasswordBytes(const PasswordBytes &) = delete;
    PasswordBytes &operator=(const PasswordBytes &) = delete;
    const char *c_str() const { return m_bytes.c_str(); }

private:
    std::string m_bytes;
};

// Overwrites a password's characters before the text is released.
void wipe(QString &password);

// "00:80:A3:01:02:03".
QString macText(const std::uint8_t *mac);
// A device text field (NUL-terminated within its 256 bytes), control characters shown as '?'.
QString deviceText(const char *field, std::size_t size);

// Host order (first octet most significant) from and to a record's network-order address.
std::uint32_t hostOrder(std::uint32_t networkOrder);
std::uint32_t networkOrder(std::uint32_t hostOrder);

// The command error report: the client's last error number and text in a message box owned by
// owner, with the program's caption, an OK button and the given icon (pui::kMbIcon*).
void reportCommandError(QWidget *owner, DdClient *client, std::uint32_t icon);
// Its text (also when the client is gone: then the number is -1 and the text says so).
QString commandErrorText(DdClient *client);

// Shows the busy cursor while it lives.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

}  // namespace devscout
