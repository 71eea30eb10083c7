/*
 * Chooses between the whole text and its two-line form from the button's present width, each time
 * it is painted, measured or resized. textForWidth() makes that choice for all three, so the
 * painted text and the reported height agree.
 */
#include "desktop/mainwindow/two_line_button.h"

#include "desktop/foundation/divided_table_header.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace mirast::desktop {

TwoLineButton::TwoLineButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QSize TwoLineButton::sizeFor(const QString& text) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = text;
    const QSize contents = fontMetrics().size(Qt::TextShowMnemonic, text);
    option.rect.setSize(contents);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

// The width compared includes the style's frame and padding: if the whole text needs 120, a button
// 120 wide keeps one line and one 119 wide breaks it.
QString TwoLineButton::textForWidth(int width) const
{
    return width >= sizeFor(text()).width() ? text() : twoLineText(text(), fontMetrics());
}

QString TwoLineButton::shownText() const
{
    return textForWidth(width());
}

QSize TwoLineButton::sizeHint() const
{
    // The width asked for stays that of one line even while two are shown; otherwise a narrowed
    // button would not ask for its room back.
    return {sizeFor(text()).width(), sizeFor(shownText()).height()};
}

QSize TwoLineButton::minimumSizeHint() const
{
    return {sizeFor(twoLineText(text(), fontMetrics())).width(), sizeFor(shownText()).height()};
}

void TwoLineButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

// The height follows the number of lines the new width shows.
void TwoLineButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    const bool twoLines = shownText() != text();
    // The layout is asked again just when the form changes, not on each pixel of a drag.
    if (twoLines != twoLines_) {
        twoLines_ = twoLines;
        updateGeometry();
    }
}

} // namespace mirast::desktop
