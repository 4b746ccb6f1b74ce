#include "devscout/core/device_record.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "corvane/common/address_text.h"

namespace devscout {

Mac macOf(const DdDeviceRecord &record) {
    Mac mac{};
    std::copy(std::begin(record.macAddress), std::end(record.macAddress), mac.begin());
    return mac;
}

QString macText(const std::uint8_t *mac) {
    return QString::fromStdString(corvane::macText(mac, corvane::HexCase::Upper));
}

QString deviceText(const char *field, std::size_t size) {
    const std::size_t length = ::strnlen(field, size);
    QString text = QString::fromUtf8(field, static_cast<qsizetype>(length));
    for (QChar &c : text) {
        // Control characters, line breaks among them, become question marks, so a device's text
        // cannot break the layout of a line.
        if (c.category() == QChar::Other_Control) {
            c = QChar(u'?');
        }
    }
    return text;
}

std::uint32_t hostOrder(std::uint32_t networkOrderValue) {
    return ntohl(networkOrderValue);
}

std::uint32_t networkOrder(std::uint32_t hostOrderValue) {
    return htonl(hostOrderValue);
}

QString dottedAddress(std::uint32_t networkOrderValue) {
    return QString::fromStdString(corvane::ipv4Text(networkOrderValue));
}

PasswordBytes::PasswordBytes(const QString &password) {
    QByteArray utf8 = password.toUtf8();
    m_bytes.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The bytes have been copied into m_bytes, so the temporary is overwritten before it is freed.
    utf8.fill('\0');
}

PasswordBytes::~PasswordBytes() {
    // volatile stores: the wipe must not be dropped as a dead store before the release.
    volatile char *p = m_bytes.data();
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        p[i] = '\0';
    }
}

void wipe(QString &password) {
    // Gives this string its own buffer first, so the zeros do not reach another QString that
    // shares the text.
    password.detach();
    password.fill(QChar(u'\0'));
    password.clear();
}

}  // namespace devscout
