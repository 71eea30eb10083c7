#pragma once

#include <QIconEngine>

namespace mirast::desktop {

// The wrench of the main window's settings button.
class SettingsIconEngine : public QIconEngine {
public:
    SettingsIconEngine() = default;
    ~SettingsIconEngine() override = default;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
};

} // namespace mirast::desktop
