/*
 * Keeps one QImage for its callers; a null image is refused and leaves the held one as it was.
 */
#include "pui/bitmap.h"

namespace pui {

bool Bitmap::attach(const QImage &image) {
    if (image.isNull()) {
        return false;
    }
    m_image = image;
    return true;
}

QImage Bitmap::detach() {
    QImage image = m_image;
    m_image = QImage();
    return image;
}

void Bitmap::deleteObject() {
    m_image = QImage();
}

}  // namespace pui
