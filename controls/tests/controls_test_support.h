// Small fixtures shared by the control tests.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <QWidget>
#include <vector>

#include "pui/messages.h"

namespace controls::testing {

// A parent window that records the messages its children send it.
class MessageProbe : public QWidget, public pui::MessageHandler {
public:
    struct Message {
        std::uint32_t message;
        pui::WParam wParam;
        pui::LParam lParam;
    };
    std::vector<Message> received;
    pui::LResult handleMessage(std::uint32_t m, pui::WParam w, pui::LParam l) override {
        received.push_back({m, w, l});
        return 0;
    }
};

// The widget a hovered control holds the mouse capture with: the control itself, or none on
// Wayland, where Qt grabs the pointer only for popups and the controls take no capture.
inline QWidget *expectedCapture(QWidget *control) {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ? nullptr
                                                                                  : control;
}

// The pointer leaves the control's window, as the windowing system reports it: a Leave to the
// window and no move outside it (all a Wayland client is told).
inline void pointerLeavesWindow(QWidget *control) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control->window()->windowHandle(), &leave);
}

// The widget as it looks now, rendered into an image of its size.
inline QImage snapshot(QWidget &widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

}  // namespace controls::testing

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace controls::testing {

// Opens a modal dialog with one button from a timer (not from a click on a control), while
// `hovered` still holds the pointer, and clicks the button. Returns whether the click reached it;
// *grabberInModal tells which widget held the mouse capture while the modal was up.
inline bool modalFromTimerTakesClicks(QWidget *&grabberInModal) {
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        QDialog modal;
        auto *button = new QPushButton("OK", &modal);
        button->setGeometry(10, 10, 80, 24);
        QObject::connect(button, &QPushButton::clicked, &modal, [&] {
            clicked = true;
            modal.accept();
        });
        modal.resize(120, 60);
        QTimer::singleShot(0, [&] {
            grabberInModal = QWidget::mouseGrabber();
            QTest::mouseClick(button, Qt::LeftButton);
            if (modal.isVisible()) {
                modal.reject();  // the click went elsewhere: end the modal anyway
            }
        });
        modal.exec();
    });
    QTest::qWait(50);
    return clicked;
}

}  // namespace controls::testing
