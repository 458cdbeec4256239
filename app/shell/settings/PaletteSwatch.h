#pragma once

#include <QAbstractButton>

#include "app/theme/Palette.h"

namespace inkslate {

// A palette's colour disc in the settings: an 18-point circle of its light base ringed in its
// dark base, with the accent-coloured selection ring around it when selected. Clicking selects.
class PaletteSwatch : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaletteSwatch(Palette palette, QWidget* parent = nullptr);

    Palette palette() const { return palette_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Palette palette_;
    bool selected_ = false;
};

}  // namespace inkslate
