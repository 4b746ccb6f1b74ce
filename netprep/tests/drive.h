// Drives the wizard of a StartNetprep call from outside, as a user or a screen reader would:
// through the modal window, its buttons and the accessible names of its fields.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QWizard>

#include <functional>

namespace netprep::testing {

inline void whenWizardShows(const std::function<void(QWizard &)> &action) {
    QTimer::singleShot(0, [action] {
        auto *wizard = qobject_cast<QWizard *>(QApplication::activeModalWidget());
        if (wizard == nullptr) {
            ADD_FAILURE() << "no wizard shown";
            return;
        }
        action(*wizard);
    });
}

// Waits until w is the application's active window (at most timeoutMs); returns whether it is.
// QTest::qWaitForWindowActive waits only for the exposure where a program cannot activate its
// own window (Wayland): there the compositor activates it, a round trip after it is shown.
inline bool waitForActive(QWidget &w, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (QApplication::activeWindow() != w.window()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

inline QWidget *byName(QWidget &root, const QString &name) {
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (w->accessibleName() == name && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// Store with MAC 02:5C:3A:21:CB:90 and address 10.200.1.50 up to the output page.
inline bool walkToOutput(QWizard &wizard) {
    wizard.next();
    const char *octets[] = {"21", "CB", "90"};
    for (int i = 0; i < 3; ++i) {
        auto *field = qobject_cast<QLineEdit *>(
            byName(wizard, QStringLiteral("Ethernet address, octet %1 of 6").arg(i + 4)));
        if (field == nullptr) {
            ADD_FAILURE() << "no MAC field " << i + 4;
            return false;
        }
        field->setText(QString::fromLatin1(octets[i]));
    }
    wizard.next();
    QWidget *address = byName(wizard, QStringLiteral("IP address"));
    if (address == nullptr) {
        ADD_FAILURE() << "no IP address field";
        return false;
    }
    const QList<QLineEdit *> fields = address->findChildren<QLineEdit *>();
    const char *values[] = {"10", "200", "1", "50"};
    for (int i = 0; i < 4 && i < fields.size(); ++i) {
        fields[i]->setText(QString::fromLatin1(values[i]));
    }
    wizard.next();
    if (wizard.currentPage()->accessibleName() == QLatin1String("Select Network Interface")) {
        wizard.next();
    }
    return wizard.currentPage()->accessibleName() == QLatin1String("Configuration Progress");
}

}  // namespace netprep::testing
