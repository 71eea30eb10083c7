#pragma once

#include <QPushButton>

namespace mirast::desktop {

// A push button whose text breaks onto a second line while the button is
// narrower than the text on one line, so that a narrow panel neither cuts it
// nor has to scroll sideways. text() stays the whole text.
class TwoLineButton : public QPushButton {
    Q_OBJECT
public:
    explicit TwoLineButton(const QString& text, QWidget* parent = nullptr);

    // The text as painted at the present width.
    QString shownText() const;
    // The size of the text on one line, as tall as the lines shown.
    QSize sizeHint() const override;
    // The width of the text on two lines.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize sizeFor(const QString& text) const;
    QString textForWidth(int width) const;

    bool twoLines_ = false;
};

} // namespace mirast::desktop
