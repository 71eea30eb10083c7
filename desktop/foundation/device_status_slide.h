#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace mirast::desktop {

// Overlay that slides the old device status page out and the new one in; it
// hides itself when the slide ends.
class DeviceStatusSlide : public QWidget {
    Q_OBJECT
public:
    explicit DeviceStatusSlide(QWidget* parent = nullptr);

    void setPixmaps(const QPixmap& outgoing, const QPixmap& incoming);
    void setDirection(int direction) { direction_ = direction < 0 ? -1 : 1; }
    int direction() const { return direction_; }
    QVariantAnimation* animation() const { return animation_; }
    // Shows the overlay over the page geometry and starts the slide.
    void start();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* animation_ = nullptr;
    QPixmap outgoing_;
    QPixmap incoming_;
    int direction_ = 1;
};

} // namespace mirast::desktop
