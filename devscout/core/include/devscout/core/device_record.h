// Helpers over a device record as the dd library hands it out: the one reader of its text
// fields, the MAC address as text and as a key, and host/network byte order.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/common/mac.h"
#include "dd/dd.h"

namespace devscout {

using Mac = corvane::MacAddress;

Mac macOf(const DdDeviceRecord &record);
// The MAC as one number (first byte most significant), for the list's index.
inline std::uint64_t macKey(const std::uint8_t *mac) {
    return corvane::macNumber(mac);
}
// "00:80:A3:01:02:03".
QString macText(const std::uint8_t *mac);

// A device text field (NUL-terminated within its size, which defaults to the record's text
// size). Every text a device sends is read through here: control characters become '?', so a
// device cannot put line breaks or terminal controls into a label, a report or the clipboard.
QString deviceText(const char *field, std::size_t size = DD_TEXT_SIZE);

// Host order (first octet most significant) from and to a record's network-order address.
std::uint32_t hostOrder(std::uint32_t networkOrder);
std::uint32_t networkOrder(std::uint32_t hostOrder);
// A network-order address in dotted-decimal form.
QString dottedAddress(std::uint32_t networkOrder);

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

}  // namespace devscout
