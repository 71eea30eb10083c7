#pragma once

#include <QPushButton>

class QVariantAnimation;

namespace mirast::desktop {

// The light/dark switch of the brand toolbar; its knob slides between the ends.
class ThemeSwitchButton : public QPushButton {
    Q_OBJECT
public:
    explicit ThemeSwitchButton(bool dark, QWidget* parent = nullptr);

    void setDark(bool dark, bool animated);
    bool isDark() const { return dark_; }
    double progress() const { return progress_; }
    QVariantAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* animation_ = nullptr;
    double progress_ = 0;
    bool dark_ = false;
};

} // namespace mirast::desktop
