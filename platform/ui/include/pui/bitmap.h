// A bitmap object: holds one image, in its own format (an indexed image keeps its colour
// table). Images are shared by value, so a bitmap handed to a control and kept by its creator
// is one image, and releasing it in one place never leaves the other with a dead handle.
#pragma once

#include <QImage>
#include <QSize>

namespace pui {

class Bitmap {
public:
    Bitmap() = default;
    virtual ~Bitmap() = default;
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    bool isNull() const { return m_image.isNull(); }
    const QImage &image() const { return m_image; }
    QSize size() const { return m_image.size(); }

    // Takes image (replacing one held before); false for a null image.
    virtual bool attach(const QImage &image);
    // Gives the image up without destroying it.
    virtual QImage detach();
    // Drops the image.
    virtual void deleteObject();

protected:
    QImage m_image;
};

}  // namespace pui
