/*
 * Shows a waveform's title, type, cursor reading, legend and time above its plot, next to a
 * settings button, and regroups them when the width runs short. refresh() pulls the texts from the
 * waveform, setText() updates only labels that changed, and arrange() compares the measured widths
 * with the header's own to choose one line or a stack. Resizing and theme changes end in arrange()
 * as well. Cached text widths and a quiet flag on the grid keep frequent refreshes from causing
 * needless measuring and layout.
 */
#include "desktop/plots/plot_frame_header.h"

#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/quiet_layout.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/waveform.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QTextDocumentFragment>

#include <algorithm>
#include <array>

namespace mirast::desktop {

namespace {

// Equal to Qt's QWIDGETSIZE_MAX, which lifts a maximum width or height set earlier.
constexpr int kNoLimit = 16777215;
// A waveform keeps 12 px above and 54 px below its plot for the axes: this
// leaves 180 px of plot, whatever the rows of the header take.
constexpr int kMinimumWaveformHeight = 180 + 66;

// Accepts the translated and the untranslated form, so a default title is recognised whatever the
// interface language.
bool defaultTitle(const QString& title)
{
    return title == uiText("时域波形") || title == QStringLiteral("时域波形");
}

} // namespace

// The header's grid, quiet while a label's new text takes the room of the old.
class PlotHeaderGrid : public QuietLayout<QGridLayout> {
public:
    using QuietLayout::QuietLayout;
};

// The title is set once here; later refreshes only show or hide it. The single-row height must be
// known before refresh(), because arrange() applies it.
PlotFrameHeader::PlotFrameHeader(PlotCanvasFrame* frame, Waveform* waveform, const QString& title, int index,
                                 bool singleFrame)
    : QWidget(frame), waveform_(waveform), singleFrame_(singleFrame)
{
    setObjectName(QStringLiteral("plotFrameHandle_%1").arg(index));
    // The ignored width lets the frame become narrower than the texts, which is what makes
    // arrange() stack them.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    frame->addMoveHandle(this);
    // Has no parent yet; adding it to the grid in placeLabels() makes it a child of the header.
    button_ = new DisplaySettingsButton(nullptr);
    grid_ = new PlotHeaderGrid(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(2);
    title_ = addLabel(frame, "plotHeaderTitle_", index, Qt::PlainText);
    type_ = addLabel(frame, "plotHeaderType_", index, Qt::PlainText);
    cursor_ = addLabel(frame, "plotCursorReading_", index, Qt::PlainText);
    legend_ = addLabel(frame, "plotHeaderLegend_", index, Qt::RichText);
    time_ = addLabel(frame, "plotHeaderTime_", index, Qt::PlainText);
    const QString shown = defaultTitle(title) ? QString() : dataText(title);
    title_->setText(shown);
    title_->setToolTip(plainToolTip(shown));
    title_->setVisible(!shown.isEmpty());
    stylePlotCursorReading(*cursor_);
    updateSingleRowHeight();
    refresh();
}

PlotFrameHeader::~PlotFrameHeader() = default;

// Labels start hidden and are shown once they have text. Each is registered as a move handle too,
// as it covers part of the header.
QLabel* PlotFrameHeader::addLabel(PlotCanvasFrame* frame, const char* prefix, int index, Qt::TextFormat format)
{
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(prefix) + QString::number(index));
    label->setTextFormat(format);
    label->hide();
    frame->addMoveHandle(label);
    return label;
}

void PlotFrameHeader::setText(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        // Quiet applies only to plain text whose new wording is exactly as wide as the old, as
        // when digits of a reading change. Rich text always goes through a full layout.
        bool quiet = label->textFormat() == Qt::PlainText && digitsOfSameAdvance(label->fontMetrics(), label->text(), text);
        if (quiet) {
            // The old text first: the label keeps the advance measured last.
            const int before = plainAdvance(label, label->text());
            quiet = before == plainAdvance(label, text);
        }
        grid_->quiet = quiet;
        label->setText(text);
        // Reset at once, so that later changes reach the grid again.
        grid_->quiet = false;
        label->setToolTip(label->textFormat() == Qt::RichText ? text : plainToolTip(text));
        if (label == legend_) {
            // The markup is stripped once per change; measuring and the title check in refresh()
            // both use this plain form.
            legendText_ = QTextDocumentFragment::fromHtml(text).toPlainText();
            legendWidth_.reset();
        }
    }
    label->setVisible(!text.isEmpty());
}

void PlotFrameHeader::refresh()
{
    setText(type_, waveform_->headerType(false));
    setText(cursor_, waveform_->headerCursorReading());
    setText(legend_, waveform_->headerLegend());
    setText(time_, waveform_->headerTime());
    const QString title = title_->text();
    // A title already contained in the legend is not repeated. This has to follow the legend's
    // setText(), which updates legendText_, and precede arrange(), which counts visible labels.
    title_->setVisible(!title.isEmpty() && !legendText_.contains(title));
    arrange();
}

int PlotFrameHeader::textWidth(const QLabel* label) const
{
    // isHidden() reports the label's own flag, whereas isVisible() would be false for every label
    // until the window is shown.
    if (label->isHidden()) return 0;
    if (label == legend_) {
        // The font is part of the key, so a font change measures again even with the same legend.
        if (!legendWidth_ || legendWidth_->first != label->font())
            legendWidth_.emplace(label->font(), label->fontMetrics().horizontalAdvance(legendText_) + 2);
        return legendWidth_->second;
    }
    return plainAdvance(label, label->text()) + 2;
}

// Measuring a text is the dearest part of a refresh, and most refreshes bring
// the texts of the last one: each label keeps the advance last measured.
int PlotFrameHeader::plainAdvance(const QLabel* label, const QString& text) const
{
    MeasuredText& measured = advances_[label];
    if (measured.advance < 0 || measured.text != text || measured.font != label->font()) {
        measured.text = text;
        measured.font = label->font();
        measured.advance = label->fontMetrics().horizontalAdvance(text);
    }
    return measured.advance;
}

// Stacks the labels when the header is narrower than the button plus each visible label with its
// spacing. With a button of 24, spacing 6 and widths 40, 120 and 60, needed is 24 + 46 + 126 + 66
// = 262: a width of 262 keeps one row, 261 stacks.
void PlotFrameHeader::arrange()
{
    // A grid without a uniform spacing reports -1, which must not reduce the sum.
    const int spacing = std::max(grid_->horizontalSpacing(), 0);
    // Widths of title, type, legend and time; the cursor reading never counts.
    const std::array<int, 4> widths{textWidth(title_), textWidth(type_), textWidth(legend_), textWidth(time_)};
    int needed = button_->sizeHint().width();
    const std::array<QLabel*, 4> counted{title_, type_, legend_, time_};
    for (std::size_t i = 0; i < counted.size(); ++i) {
        if (!counted[i]->isHidden()) needed += spacing + widths[i];
    }
    const bool twoRows = width() < needed;
    // Runs on every call, since widths change with the texts; the labels are moved only when the
    // mode changes or on the first pass.
    applyWidths(twoRows, needed, widths.data());
    if (arranged_ && twoRows == twoRows_) return;
    twoRows_ = twoRows;
    arranged_ = true;
    placeLabels(twoRows);
    waveform_->setMinimumHeight(kMinimumWaveformHeight);
}

void PlotFrameHeader::applyWidths(bool twoRows, int needed, const int* widths)
{
    const std::array<QLabel*, 4> counted{title_, type_, legend_, time_};
    if (twoRows) {
        for (QLabel* label : {title_, type_, cursor_, legend_, time_}) {
            label->setMinimumWidth(0);
            label->setMaximumWidth(kNoLimit);
        }
        setRowMinimumHeight(0);
        return;
    }
    // Fixed minimum widths keep the four counted labels from being squeezed by the cursor reading.
    for (std::size_t i = 0; i < counted.size(); ++i) {
        counted[i]->setMinimumWidth(widths[i]);
        counted[i]->setMaximumWidth(kNoLimit);
    }
    cursor_->setMinimumWidth(0);
    // The reading gets only what is left: at a width of 300 with 262 needed, 38 pixels. It can
    // therefore never push the header into the stacked form.
    cursor_->setMaximumWidth(std::max(width() - needed, 0));
    setRowMinimumHeight(singleRowHeight_);
}

// The grid lays itself out again on every call, even with an unchanged height.
void PlotFrameHeader::setRowMinimumHeight(int height)
{
    if (grid_->rowMinimumHeight(0) != height) grid_->setRowMinimumHeight(0, height);
}

// The stacked form uses up to five grid rows, with the button beside the legend in the first; rows
// of hidden labels collapse. The single row leaves column 4 empty to absorb spare width.
void PlotFrameHeader::placeLabels(bool twoRows)
{
    for (QWidget* w : std::initializer_list<QWidget*>{title_, type_, cursor_, legend_, time_, button_}) grid_->removeWidget(w);
    const auto textPolicy = twoRows ? QSizePolicy::Ignored : QSizePolicy::Preferred;
    for (QLabel* label : {title_, type_, legend_, time_}) {
        label->setSizePolicy(textPolicy, QSizePolicy::Preferred);
        label->setWordWrap(twoRows);
        // Stacked labels wrap to at most two lines; going back to one row lifts the limit.
        label->setMaximumHeight(twoRows ? 2 * label->fontMetrics().lineSpacing() : kNoLimit);
    }
    cursor_->setSizePolicy(twoRows ? QSizePolicy::Ignored : QSizePolicy::Preferred,
                           twoRows ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    cursor_->setWordWrap(twoRows);
    cursor_->setMaximumHeight(twoRows ? 2 * cursor_->fontMetrics().lineSpacing() : singleRowHeight_);
    if (twoRows) {
        grid_->addWidget(legend_, 0, 0, 1, 6);
        grid_->addWidget(title_, 1, 0, 1, 7);
        grid_->addWidget(type_, 2, 0, 1, 7);
        grid_->addWidget(cursor_, 3, 0, 1, 7);
        grid_->addWidget(time_, 4, 0, 1, 7);
        grid_->addWidget(button_, 0, 6, Qt::AlignRight | Qt::AlignTop);
        time_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Both stretches are set in either form, because the grid remembers those of the previous
        // one.
        grid_->setColumnStretch(0, 1);
        grid_->setColumnStretch(4, 0);
        return;
    }
    grid_->addWidget(legend_, 0, 0, Qt::AlignVCenter);
    grid_->addWidget(title_, 0, 1, Qt::AlignVCenter);
    grid_->addWidget(type_, 0, 2, Qt::AlignVCenter);
    grid_->addWidget(cursor_, 0, 3, Qt::AlignVCenter);
    grid_->addWidget(time_, 0, 5, Qt::AlignVCenter);
    grid_->addWidget(button_, 0, 6, Qt::AlignRight | Qt::AlignVCenter);
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(4, 1);
}

// Measures with a sample text, so the row keeps its height whether or not a reading is shown.
// Polishing again applies the new style before the size hint is read, and the real text is put
// back without passing through setText().
void PlotFrameHeader::updateSingleRowHeight()
{
    const QString kept = cursor_->text();
    cursor_->setText(QStringLiteral("Ag"));
    cursor_->style()->unpolish(cursor_);
    cursor_->style()->polish(cursor_);
    singleRowHeight_ = std::max(button_->sizeHint().height(), cursor_->sizeHint().height());
    cursor_->setText(kept);
}

void PlotFrameHeader::applyTheme()
{
    stylePlotCursorReading(*cursor_);
    updateSingleRowHeight();
    // arrange() skips placeLabels() while the mode is unchanged, so the cursor label's height
    // limit has to be renewed here.
    if (arranged_ && !twoRows_) {
        setRowMinimumHeight(singleRowHeight_);
        cursor_->setMaximumHeight(singleRowHeight_);
    }
    arrange();
}

void PlotFrameHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// The font is read from the label and only its weight changed, so family and size stay. Colours
// follow the theme at the time of the call, hence the repeat in applyTheme().
void stylePlotCursorReading(QLabel& label)
{
    QFont font = label.font();
    font.setWeight(QFont::Normal);
    label.setFont(font);
    label.setStyleSheet(plotCursorReadingStyleSheet(currentTheme()));
}

} // namespace mirast::desktop
