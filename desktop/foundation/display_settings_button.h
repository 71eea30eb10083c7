#pragma once

#include <QPushButton>

namespace mirast::desktop {

// The flat gear on plot and numeric cards that opens the card's display settings.
class DisplaySettingsButton : public QPushButton {
    Q_OBJECT
public:
    explicit DisplaySettingsButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mirast::desktop
