// CDibStatic: a static control that shows a CDib.
//
// With the static style RealSizeImage it takes the picture's size when a picture is set; with
// CenterImage it centres the picture and fills the margins with the colour of its top-left
// pixel (unless the picture has a transparent colour). A partial repaint draws exactly the
// part of the picture under the repainted region.
#pragma once

#include <QWidget>

#include "controls/dib.h"
#include "pui/dialog.h"

namespace controls {

class CDibStatic : public QWidget, public pui::BindableControl {
public:
    explicit CDibStatic(QWidget *parent = nullptr);
    ~CDibStatic() override;

    // Shows the bitmap of dib (shared with the caller, which may release its own copy) and its
    // transparent colour; the previous picture is released. Resizes to the picture with
    // RealSizeImage and schedules a repaint.
    void setPicture(const CDib &dib);
    const CDib &picture() const { return m_dib; }

    // Palette realisation: the number of colours that changed. Surfaces here are true colour,
    // so nothing changes and nothing is repainted; kept so palette-aware callers work.
    int realisePalette(bool background);

    void preSubclassWindow() override {}

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    CDib m_dib;
};

}  // namespace controls
