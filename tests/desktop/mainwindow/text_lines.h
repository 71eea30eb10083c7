#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace mirast::testing {

// The lines `text` is broken into in `width` pixels, as a label or a cell
// with `wrap` breaks it.
inline QStringList laidOutLines(const QFont& font, const QString& text, int width, QTextOption::WrapMode wrap)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// The lines `text` takes in `width`, broken at spaces where it can and
// anywhere where it must, as the status bar breaks a failure.
inline int wrappedLines(const QFont& font, const QString& text, int width)
{
    return static_cast<int>(laidOutLines(font, text, width, QTextOption::WrapAtWordBoundaryOrAnywhere).size());
}

} // namespace mirast::testing
