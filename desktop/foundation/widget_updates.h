#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace mirast::desktop {

// The refreshes run every 33 ms: setting an unchanged text, tool tip or style
// sheet would re-lay out or re-polish the widget each time, so these only
// write what differs. A null widget is left alone.
template <typename Widget>
void setTextIfChanged(Widget* widget, const QString& text)
{
    if (widget && widget->text() != text)
        widget->setText(text);
}

// Qt shows a tool tip as rich text as soon as it looks like markup, so a
// channel, device or folder name such as "<img src=...>" would be rendered
// instead of shown. Such text is turned into markup that shows it as written;
// any other text stays as it is.
inline QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

inline void setToolTipIfChanged(QWidget* widget, const QString& text)
{
    if (widget && widget->toolTip() != text)
        widget->setToolTip(text);
}

inline void setStyleIfChanged(QWidget* widget, const QString& style)
{
    if (widget && widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

// The style sheets draw a checked button's caption in weight 600, but a button
// measures its text in its own font: without the same weight it would be too
// narrow for its caption while checked.
inline void measureInCheckedWeight(QAbstractButton* button)
{
    QFont font = button->font();
    const QFont::Weight weight = button->isChecked() ? QFont::DemiBold : QFont::Normal;
    if (font.weight() != weight) {
        font.setWeight(weight);
        button->setFont(font);
    }
}

} // namespace mirast::desktop
