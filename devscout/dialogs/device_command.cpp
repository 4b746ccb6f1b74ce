/*
 * Supplies the task dialogs with scoped holders for a discovery client, a command's password bytes
 * and the busy cursor, plus helpers for text and byte order. A dialog opens a client, passes it to
 * a library command with the password bytes, and on failure hands the same client to
 * reportCommandError. The report reads the client's last error, so it has to run before that
 * client closes or sends another command.
 */
#include "device_command.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QCursor>
#include <cstring>

#include "pui/messagebox.h"
#include "resources.h"

namespace devscout {

DeviceClient::DeviceClient() : m_client(ddOpen(DD_SIGNATURE_CRVN)) {}

DeviceClient::~DeviceClient() {
    if (m_client != nullptr) {
        ddClose(m_client);
    }
}

PasswordBytes::PasswordBytes(const QString &password) {
    QByteArray utf8 = password.toUtf8();
    m_bytes.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The UTF-8 conversion is a second copy of the password, so it is overwritten once m_bytes has
    // its own.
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
    // Detaching first confines the overwrite to this string's own buffer; a QString that shared
    // the text keeps it, which takePassword relies on.
    password.detach();
    password.fill(QChar(u'\0'));
    password.clear();
}

QString macText(const std::uint8_t *mac) {
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                             mac[4], mac[5]);
}

QString deviceText(const char *field, std::size_t size) {
    // The length stops at size when no NUL is found, so the field is not read past its end.
    const std::size_t length = ::strnlen(field, size);
    QString text = QString::fromUtf8(field, static_cast<qsizetype>(length));
    for (QChar &c : text) {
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

QString commandErrorText(DdClient *client) {
    char buffer[256] = {};
    const int number = ddGetLastError(client);
    QString message;
    // Zero means success. The limit of 255 leaves the last of the 256 zeroed bytes as a
    // terminator.
    if (ddGetLastErrorText(client, buffer, 255) == 0) {
        message = deviceText(buffer, sizeof buffer);
    } else {
        message = QStringLiteral("The discovery client could not be opened.");
    }
    // The number is filled in first, so a percent sign inside the message is not taken for a
    // placeholder.
    return QStringLiteral(
               "An Error occured while rebooting the device.\nError Number: %1\n"
               "Error Message: %2\n")
        .arg(number)
        .arg(message);
}

void reportCommandError(QWidget *owner, DdClient *client, std::uint32_t icon) {
    pui::messageBox(owner, commandErrorText(client), taskString(kIdsAppTitle), pui::kMbOk | icon);
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace devscout
