/*
 * Extends the header view with dividers, optional two-line titles and optional widening of
 * sections to their titles. shownTitle decides from the present section width whether a title is
 * broken, and both painting and the height calculation go through it. Resizing a section or
 * changing the section count leads to followWrapping, which announces new geometry only when the
 * need for a second line appears or disappears. fitTitles resizes sections and so passes through
 * the same path.
 */
#include "desktop/foundation/divided_table_header.h"

#include "desktop/foundation/theme.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace mirast::desktop {

namespace {

bool hasLaterVisibleSection(const QHeaderView& header, int logicalIndex)
{
    // Walks in visual order, because the user may have moved sections; hidden ones are passed
    // over, so the last section on screen counts as last.
    for (int visual = header.visualIndex(logicalIndex) + 1; visual < header.count(); ++visual) {
        if (!header.isSectionHidden(header.logicalIndex(visual))) return true;
    }
    return false;
}

} // namespace

QString twoLineText(const QString& text, const QFontMetrics& metrics)
{
    const QString whole = text.trimmed();
    QString best = whole;
    int narrowest = metrics.horizontalAdvance(whole);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, whole);
    // Tries each break and keeps the one whose wider line is narrowest. At 10 pixels a character,
    // "Sample rate Hz" is 140 wide; "Sample" over "rate Hz" needs 70, "Sample rate" over "Hz"
    // needs 110, so the first wins. A break that saves no width is not taken.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < whole.size(); at = finder.toNextBoundary()) {
        const QString first = whole.left(at).trimmed();
        const QString second = whole.mid(at).trimmed();
        if (first.isEmpty() || second.isEmpty()) continue;
        const int widest = std::max(metrics.horizontalAdvance(first), metrics.horizontalAdvance(second));
        if (widest < narrowest) {
            narrowest = widest;
            best = first + QLatin1Char('\n') + second;
        }
    }
    return best;
}

DividedTableHeader::DividedTableHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent)
{
    connect(this, &QHeaderView::sectionResized, this, [this] { followWrapping(); });
    connect(this, &QHeaderView::sectionCountChanged, this, [this] { followWrapping(); });
}

void DividedTableHeader::setWrapsTitles(bool wraps)
{
    if (wrapsTitles_ == wraps) return;
    wrapsTitles_ = wraps;
    // A two-line title must not be cut short to one elided line.
    if (wraps) setTextElideMode(Qt::ElideNone);
    followWrapping();
}

void DividedTableHeader::setFitsTitles(bool fits)
{
    fitsTitles_ = fits;
    // A header not yet visible is left to the Show event, which does the fitting then.
    if (fits && isVisible()) fitTitles();
}

bool DividedTableHeader::event(QEvent* event)
{
    const bool handled = QHeaderView::event(event);
    // The style sheet gives the sections their font and padding only once
    // the header is polished inside the window, so a width measured when the
    // table is built can be short of what the title needs.
    const QEvent::Type type = event->type();
    if (fitsTitles_ && (type == QEvent::Show || type == QEvent::StyleChange || type == QEvent::FontChange))
        fitTitles();
    return handled;
}

void DividedTableHeader::fitTitles()
{
    for (int section = 0; section < count(); ++section) {
        if (isSectionHidden(section) || sectionResizeMode(section) == QHeaderView::Stretch) continue;
        // With stretchLastSection on, the view sets the width of the last visible section, so it
        // is skipped like a stretched one.
        if (stretchLastSection() && !hasLaterVisibleSection(*this, section)) continue;
        const int needed = sectionSizeHint(section);
        // Only widens, so a larger width set by the user survives. With wrapping on, the hint is
        // already the two-line width.
        if (sectionSize(section) < needed) resizeSection(section, needed);
    }
}

QString DividedTableHeader::title(int logicalIndex) const
{
    return model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
}

// Measures the given text with the style's own section margins; an empty contents size leaves the
// style to work from the option.
QSize DividedTableHeader::titleSize(int logicalIndex, const QString& text) const
{
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    option.text = text;
    option.fontMetrics = fontMetrics();
    return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
}

QString DividedTableHeader::shownTitle(int logicalIndex) const
{
    const QString text = title(logicalIndex);
    if (!wrapsTitles_ || orientation() != Qt::Horizontal) return text;
    if (sectionSize(logicalIndex) >= titleSize(logicalIndex, text).width()) return text;
    return twoLineText(text, fontMetrics());
}

QSize DividedTableHeader::sectionSizeFromContents(int logicalIndex) const
{
    const QSize single = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (!wrapsTitles_ || orientation() != Qt::Horizontal) return single;
    const QString text = title(logicalIndex);
    const QString broken = twoLineText(text, fontMetrics());
    if (broken == text) return single;
    // The style's own measure of one line, narrowed by what the break saves.
    const int saved = titleSize(logicalIndex, text).width() - titleSize(logicalIndex, broken).width();
    // If the base width is 120 and the title measures 100 whole and 60 broken, 40 is saved and the
    // result is 80. Subtracting keeps whatever else the base width includes. The height stays that
    // of one line because sizeHint adds the second.
    return {single.width() - std::max(0, saved), single.height()};
}

bool DividedTableHeader::anyTitleWrapped() const
{
    if (!wrapsTitles_ || orientation() != Qt::Horizontal) return false;
    for (int section = 0; section < count(); ++section) {
        // A hidden section has size 0, so its title would seem not to fit and would make the
        // header taller for nothing.
        if (!isSectionHidden(section) && shownTitle(section).contains(QLatin1Char('\n'))) return true;
    }
    return false;
}

QSize DividedTableHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // One extra line is enough, since twoLineText adds at most one break and all sections share
    // the header's height.
    if (wrapped_) size.setHeight(size.height() + fontMetrics().lineSpacing());
    return size;
}

void DividedTableHeader::followWrapping()
{
    const bool wrapped = anyTitleWrapped();
    if (wrapped == wrapped_) return;
    // Must be set before the geometry update, because sizeHint reads it.
    wrapped_ = wrapped;
    updateGeometry();
    // The view places its viewport below the header's size hint.
    emit geometriesChanged();
}

void DividedTableHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const
{
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Replaces only the text, after the base class has filled in the rest of the option.
    if (wrapsTitles_) option->text = shownTitle(logicalIndex);
}

void DividedTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (!hasLaterVisibleSection(*this, logicalIndex)) return;
    const int middle = rect.center().y();
    // The base painting can leave the clip narrowed to what the style drew; the divider lies inside the section.
    painter->save();
    painter->setClipRect(rect);
    // The divider takes the section's last pixel column and 17 rows, 8 on either side of the
    // middle: a middle of 11 gives rows 3 to 19.
    painter->fillRect(QRect(rect.right(), middle - 8, 1, 17), isDarkTheme() ? QColor("#3b4354") : QColor("#c8d2df"));
    painter->restore();
}

} // namespace mirast::desktop
