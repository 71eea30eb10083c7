#pragma once

#include <QLabel>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

#include "desktop/foundation/theme.h"

// Small widgets of the numeric deck's cards, shared by the deck's sources only.
namespace mirast::desktop {

// The caption line of a card: the full text elided to the label's width.
class NumericCaption : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // The width at the label's right end that the card's gear lies over. Not
    // a contents margin: a style sheet given to the label takes those away.
    void setTrailingRoom(int width) { trailingRoom_ = width; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString fullText_;
    int trailingRoom_ = 0;
};

// The resize grip in a card's bottom-right corner.
class CardGrip : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(QSize)> onResize;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF pressGlobal_;
    QSize startSize_;
    bool resizing_ = false;
};

// The dashed place where a dragged card would land.
class DropSlotWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The look of the card being dragged.
QString draggingCardStyleSheet(int index, UiTheme theme);

} // namespace mirast::desktop
