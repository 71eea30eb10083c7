#pragma once

#include <QHeaderView>

namespace mirast::desktop {

// Horizontal header with a short divider between visible sections.
class DividedTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit DividedTableHeader(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // A title that does not fit its section on one line breaks onto a second
    // one, and a section's size hint is then what the two lines need; the
    // header grows by a line while any title shows two.
    void setWrapsTitles(bool wraps);
    bool wrapsTitles() const { return wrapsTitles_; }
    // The title of a section as painted at its present width.
    QString shownTitle(int logicalIndex) const;
    // Sections the user sizes are widened to their titles once the header has
    // its final font and style: when shown and when restyled. Stretched
    // sections are left to the view.
    void setFitsTitles(bool fits);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

private:
    QString title(int logicalIndex) const;
    QSize titleSize(int logicalIndex, const QString& text) const;
    bool anyTitleWrapped() const;
    void followWrapping();
    void fitTitles();

    bool wrapsTitles_ = false;
    bool fitsTitles_ = false;
    bool wrapped_ = false;
};

// The text broken at the line-break opportunity that leaves the narrowest
// widest line, or the text itself when it has no such opportunity.
QString twoLineText(const QString& text, const QFontMetrics& metrics);

} // namespace mirast::desktop
