/*
 * The constructor from a colour adds one to an atomic count, the destructor takes one away and
 * liveCount() reads it.
 */
#include "pui/brush.h"

#include <atomic>

namespace pui {
namespace {
std::atomic<int> g_liveBrushes{0};
}

SolidBrush::SolidBrush(const QColor &color) : m_brush(color, Qt::SolidPattern) {
    ++g_liveBrushes;
}

SolidBrush::~SolidBrush() {
    --g_liveBrushes;
}

int SolidBrush::liveCount() {
    return g_liveBrushes.load();
}

}  // namespace pui
