// A solid brush that controls own for their background. Live brushes are counted, so tests can
// see that replacing a background colour leaves exactly one brush behind.
#pragma once

#include <QBrush>
#include <QColor>

namespace pui {

class SolidBrush {
public:
    explicit SolidBrush(const QColor &color);
    ~SolidBrush();
    SolidBrush(const SolidBrush &) = delete;
    SolidBrush &operator=(const SolidBrush &) = delete;

    const QBrush &brush() const { return m_brush; }
    QColor color() const { return m_brush.color(); }

    static int liveCount();

private:
    QBrush m_brush;
};

}  // namespace pui
