#include "controls/dibstatic.h"

#include "controls/accessible.h"

#include <QPaintEvent>
#include <QPainter>

namespace controls {

CDibStatic::CDibStatic(QWidget *parent) : QWidget(parent) {
    installAccessibility();
}

CDibStatic::~CDibStatic() = default;

void CDibStatic::setPicture(const CDib &dib) {
    m_dib.detach();
    m_dib.attach(dib.image());
    if (dib.hasTransparentColour()) {
        m_dib.setTransparentColour(dib.transparentColour());
    } else {
        // A transparent colour of the previous picture must not cut holes into this one.
        m_dib.clearTransparentColour();
    }
    if ((pui::controlStyles(this) & pui::style::RealSizeImage) && !m_dib.isNull()) {
        resize(bitmapSize(m_dib));
    }
    update();
}

int CDibStatic::realisePalette(bool) {
    return 0;
}

void CDibStatic::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    realisePalette(false);
}

void CDibStatic::paintEvent(QPaintEvent *event) {
    const QRect update = event->rect();
    if (update.isEmpty() || m_dib.isNull()) {
        return;
    }
    QPainter painter(this);
    if (!(pui::controlStyles(this) & pui::style::CenterImage)) {
        const QSize picture = bitmapSize(m_dib);
        const QRect inside = update.intersected(QRect(QPoint(0, 0), picture));
        if (!inside.isEmpty()) {
            drawDib(painter, m_dib, inside, inside, true);
        }
        // A control made taller than its picture (a pane stretched with its window) continues
        // the picture's last row down to its bottom, instead of leaving a band unpainted.
        const QRect below =
            update.intersected(QRect(0, picture.height(), picture.width(), height()));
        if (!below.isEmpty() && picture.height() > 0) {
            painter.drawImage(below, m_dib.image(),
                              QRect(below.x(), picture.height() - 1, below.width(), 1));
        }
        return;
    }
    const QSize picture = bitmapSize(m_dib);
    const int dx = (width() - picture.width()) / 2;
    const int dy = (height() - picture.height()) / 2;
    if (!m_dib.hasTransparentColour() && (dx > 0 || dy > 0)) {
        const QColor margin = m_dib.image().pixelColor(0, 0);
        auto fill = [&](const QRect &band) {
            const QRect clipped = band.intersected(update);
            if (!clipped.isEmpty()) {
                painter.fillRect(clipped, margin);
            }
        };
        if (dy > 0) {
            fill(QRect(0, 0, width(), dy));
            fill(QRect(0, dy + picture.height(), width(), height() - dy - picture.height()));
        }
        if (dx > 0) {
            fill(QRect(0, 0, dx, height()));
            fill(QRect(dx + picture.width(), 0, width() - dx - picture.width(), height()));
        }
    }
    // The part of the picture that lies under the update rectangle.
    const QRect source = update.translated(-dx, -dy);
    drawDib(painter, m_dib, update, source, true);
}

}  // namespace controls
