// Small fixtures shared by the control tests.
#pragma once

#include <QImage>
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

// The widget as it looks now, rendered into an image of its size.
inline QImage snapshot(QWidget &widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

}  // namespace controls::testing
