/*
 * Shows the channels in a table and lays combo boxes and buttons over its cells to change their
 * settings. refreshEditors creates the editors that are missing and brings the others up to date;
 * a choice made in one goes to the controller, and refreshSelection is called when it is refused.
 * Each column has a natural width, which fitColumns narrows to the viewport, while columns the
 * user has dragged keep their size. A model reset drops the editors, so refreshEditors has to run
 * again after it.
 */
#include "desktop/mainwindow/channel_config_page.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/mainwindow/channel_config_rules.h"
#include "desktop/mainwindow/channel_name_dialog.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace mirast::desktop {
namespace {

using Column = ChannelModel::Column;

// Caps what one editor may ask of its column in widenForEditors: a size hint of 300 counts as 240,
// so a long custom label cannot push the other columns out of view.
constexpr int kWidestEditor = 240;

// The columns that may hold an editor. removeEditors and applyEnables walk this list, so an editor
// in a column not named here would be neither removed nor locked by them.
constexpr int kEditorColumns[] = {Column::measurementColumn, Column::rangeColumn,    Column::excitationColumn,
                                  Column::quantityColumn,    Column::rateColumn,     Column::lowPassColumn,
                                  Column::settingsColumn};

int textWidth(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

QString lowPassText(const std::optional<LowPassSettings>& settings, const ChannelDescriptor& channel)
{
    if (!settings)
        return uiText("关闭");
    // A divisor of 1 is shown as IIR, any other as a fraction of the rate: a cutoff of 100 Hz with
    // divisor 4 reads "100 Hz · 1/4".
    const QString kind = settings->divisor == 1 ? QStringLiteral("IIR") : QStringLiteral("1/%1").arg(settings->divisor);
    try {
        const double cutoff = settings->cutoff(channel.rate.hertz());
        return QStringLiteral("%1 Hz · %2").arg(QString::number(cutoff, 'g', 6), kind);
    } catch (const std::exception&) {
        // A filter stored for another rate has no effective cutoff here.
        return QStringLiteral("— · ") + kind;
    }
}

// A table sized to its contents leaves out a scroll bar shown as needed, so
// the bar would cover the last row; this one asks for the room of the bar.
class ContentsTableView : public QTableView {
public:
    using QTableView::QTableView;
    QSize sizeHint() const override
    {
        QSize size = QTableView::sizeHint();
        if (horizontalScrollBar()->maximum() > 0)
            size.rheight() += horizontalScrollBar()->sizeHint().height();
        return size;
    }
};

// Decides whether the excitation column is worth showing. One known excitation is enough, as the
// cell then shows it as text, although refreshExcitationEditor puts a box there only for two or
// more choices.
bool hasExcitationChoice(const ChannelDescriptor& channel)
{
    return !channel.calculated
           && (channel.bridgeExcitationVolts.has_value() || channel.supportedExcitationVolts.size() > 1);
}

} // namespace

// Builds the card from top to bottom and calls setupColumns last, as that needs the table with its
// model and its final header. Most actions may be left empty and are tested before use;
// refreshSelection is called untested and has to be set.
ChannelConfigPage::ChannelConfigPage(Controller& controller, ChannelModel* model, ChannelConfigActions actions,
                                     QWidget* parent)
    : QWidget(parent), controller_(controller), model_(model), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("channelInputSettings"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("channelConfigurationCard"));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(10, 7, 10, 10);
    cardLayout->setSpacing(5);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(uiText("通道配置"), card);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setTextFormat(Qt::PlainText);
    titleRow->addWidget(title);
    titleRow->addStretch();
    rename_ = new QPushButton(uiText("修改通道名"), card);
    rename_->setObjectName(QStringLiteral("renameChannel"));
    connect(rename_, &QPushButton::clicked, this, [this] {
        if (actions_.editChannelName)
            actions_.editChannelName();
    });
    titleRow->addWidget(rename_);
    cardLayout->addLayout(titleRow);
    hint_ = new QLabel(card);
    hint_->setObjectName(QStringLiteral("muted"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    cardLayout->addWidget(hint_);
    // The card takes no more than its size hint, which does not know how many
    // lines the hint wraps to; the label asks for them itself.
    new LayoutGeometryObserver(hint_, {hint_}, [this] {
        // The minimum follows the wrap both ways: when a wider label needs fewer lines, the room
        // is given back. A height of zero or less is no usable answer and changes nothing.
        const int height = hint_->heightForWidth(hint_->width());
        if (height > 0 && hint_->minimumHeight() != height)
            hint_->setMinimumHeight(height);
    });
    table_ = new ContentsTableView(card);
    table_->setObjectName(QStringLiteral("configTable"));
    auto* header = new DividedTableHeader(Qt::Horizontal, table_);
    header->setWrapsTitles(true);
    // Set before setupColumns runs, since the sizes, resize modes and connections made there
    // belong to this header object and would be lost with a later replacement.
    table_->setHorizontalHeader(header);
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setupTable(table_, model_);
    cardLayout->addWidget(table_, 1);
    layout->addWidget(card, 1);
    layout->addStretch();
    setupColumns();
}

// ~QWidget hides a shown table after this page's own part is gone; its
// headers and scroll bar then report new geometry, which must not reach the
// page's fit any more.
ChannelConfigPage::~ChannelConfigPage()
{
    // The page's handlers on these objects were connected with the page as their context, so
    // naming it as the receiver removes them without keeping a handle for each.
    for (const QObject* sender : std::initializer_list<const QObject*>{
             table_, table_->horizontalHeader(), table_->verticalHeader(), table_->horizontalScrollBar()})
        disconnect(sender, nullptr, this, nullptr);
}

void ChannelConfigPage::setupColumns()
{
    table_->verticalHeader()->setDefaultSectionSize(38);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = table_->horizontalHeader();
    // Every column is sized here; a header left sizing to contents would
    // measure all rows again on each live value, even behind another page.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(56);
    const QFont font = table_->font();
    auto w = [&font](const QString& text) { return textWidth(font, text); };
    // The text parts add room for a box's frame and arrow to the longest caption: if the
    // half-bridge name measures 70 px, the column asks for 124 instead of 104. Measuring in the
    // table's font keeps this right for other languages and font sizes.
    const std::pair<int, int> minimums[] = {
        {Column::channelColumn, 74},
        {Column::deviceColumn, 196},
        {Column::measurementColumn,
         std::max({104, w(bridgeMeasurementTypeName(BridgeType::quarter)) + 54,
                   w(bridgeMeasurementTypeName(BridgeType::half)) + 54,
                   w(measurementTypeName(MeasurementType::potentiometer)) + 54})},
        {Column::rangeColumn, std::max(56, w(voltageRangeName(10.0))) + 50},
        {Column::excitationColumn, std::max(32, w(QStringLiteral("10 V"))) + 46},
        {Column::quantityColumn, 134},
        {Column::unitColumn, 84},
        {Column::statusColumn, 118},
        {Column::settingsColumn, 64},
    };
    adjustingColumns_ = true;
    table_->setColumnHidden(Column::valueColumn, true);
    for (const auto& [column, minimum] : minimums) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const QString text = model_->headerData(column, Qt::Horizontal).toString();
        // The title may ask for more than the minimum: one of 100 px makes the 84 px unit column
        // 120 wide, while the device column stays at 196.
        naturalWidths_[column] = std::max(textWidth(header->font(), text) + 20, minimum);
        header->resizeSection(column, naturalWidths_[column]);
    }
    // These two get no natural width yet, as it depends on the rates and filters of the channels.
    // Until refreshEditors sets it, naturalWidth answers with the section's present size.
    header->setSectionResizeMode(Column::rateColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(Column::lowPassColumn, QHeaderView::Interactive);
    adjustingColumns_ = false;

    // The editors have to go while the model still has its old rows, as they are found by row and
    // column; after the reset those indexes would name other channels or none.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { removeEditors(); });
    // A resize outside the page's own adjustingColumns_ brackets is taken as the user's. From then
    // on sizeColumn and fitColumns leave that column alone, so a resize by code that forgets the
    // flag would freeze the column.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (!adjustingColumns_)
            userSizedColumns_.insert(column);
    });
    // Only widths and height are renewed here. The new rows have no editors until refreshEditors
    // is called.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        automaticWidths();
        fitHeight();
    });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The id is read from the first column, so a double click works in any cell of the row.
        const QString id = model_->data(model_->index(index.row(), 0), ChannelModel::channelIdRole).toString();
        if (actions_.openCalibration && !id.isEmpty())
            actions_.openCalibration(id.toStdString());
    });
    connect(header, &QHeaderView::geometriesChanged, this, [this] { fitHeight(); });
    connect(table_->verticalHeader(), &QHeaderView::geometriesChanged, this, [this] { fitHeight(); });
    connect(table_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fitHeight(); });
    // Style sheets change header, scroll-bar and editor sizes after the first fit.
    new LayoutGeometryObserver(this, {table_, header, table_->horizontalScrollBar()}, [this] {
        widenForEditors();
        fitHeight();
    });
}

// Measures the texts of the two columns that hold free text without an editor. The device column
// is held between 196 and 280, so a widest name of 310 px gives 280 and one of 150 gives 196. It
// walks all rows, which is why it runs on a reset and not on each live value.
void ChannelConfigPage::automaticWidths()
{
    QStyleOptionViewItem option;
    option.initFrom(table_);
    option.font = table_->font();
    QHeaderView* header = table_->horizontalHeader();
    auto widest = [&](int column, int extra) {
        int width = header->sectionSizeHint(column);
        for (int row = 0; row < model_->rowCount(); ++row)
            width = std::max(width,
                             table_->itemDelegate()->sizeHint(option, model_->index(row, column)).width() + extra);
        return width;
    };
    sizeColumn(Column::deviceColumn, std::min(280, std::max(196, widest(Column::deviceColumn, 12))));
    sizeColumn(Column::unitColumn, std::max(84, widest(Column::unitColumn, 0)));
    fitColumns();
}

// Limits the table to its rows, so that no empty area is left below the last one. With a 30 px
// header, four rows of 38, no scroll bar and a 1 px frame the limit is 30 + 152 + 2 = 184. It is
// called again whenever a header or the scroll bar changes, as each of them is part of the sum.
void ChannelConfigPage::fitHeight()
{
    const QScrollBar* bar = table_->horizontalScrollBar();
    const int height = table_->horizontalHeader()->height() + table_->verticalHeader()->length()
                       + (bar->maximum() > 0 ? bar->sizeHint().height() : 0) + 2 * table_->frameWidth();
    if (table_->maximumHeight() != height)
        table_->setMaximumHeight(height);
    // Needed even when the limit stays the same: the table's size hint also depends on its column
    // widths, and the layout keeps the old hint until told.
    table_->updateGeometry();
}

void ChannelConfigPage::removeEditors()
{
    for (int row = 0; row < model_->rowCount(); ++row) {
        for (int column : kEditorColumns) {
            const QModelIndex index = model_->index(row, column);
            if (QWidget* editor = table_->indexWidget(index)) {
                // A dying editor must not be found by its name any more.
                editor->setObjectName(QString());
                editor->hide();
                table_->setIndexWidget(index, nullptr);
                // The deletion waits for the event loop, as a box may still be inside its own
                // activated signal when the controller call made from there leads to a reset.
                editor->deleteLater();
            }
        }
    }
}

bool ChannelConfigPage::inProgress() const
{
    return actions_.calibrationInProgress && actions_.calibrationInProgress();
}

// A running calibration locks only the selected channel. While it runs on channel A, the input of
// channel B can still be changed, and applyInput then leaves the selection on A.
bool ChannelConfigPage::calibrationLocksInput(const std::string& id) const
{
    return id == controller_.selectedChannelId() && inProgress();
}

// The editors' handlers keep only the id and look the channel up at the time of use, since the
// model may have changed since they were connected. Callers have to test for null, which stands
// for a channel that is gone.
const ChannelDescriptor* ChannelConfigPage::rowChannel(const std::string& id) const
{
    return model_->channel(model_->rowOf(id));
}

// Runs in a fixed order: the excitation column is shown or hidden first, then each row's editors
// are refreshed, then the rate and low-pass widths are taken from what those editors show.
// widenForEditors comes last because it ends in fitColumns, which shares out the room from all
// natural widths.
void ChannelConfigPage::refreshEditors()
{
    bool excitation = false;
    for (int row = 0; row < model_->rowCount(); ++row)
        excitation = excitation || hasExcitationChoice(*model_->channel(row));
    // Hiding a section reports a resize to zero, which without the flag would count as a drag by
    // the user.
    adjustingColumns_ = true;
    table_->setColumnHidden(Column::excitationColumn, !excitation);
    adjustingColumns_ = false;
    int rateWidth = std::max(110, table_->horizontalHeader()->sectionSizeHint(Column::rateColumn));
    int lowPassWidth = table_->horizontalHeader()->sectionSizeHint(Column::lowPassColumn);
    for (int row = 0; row < model_->rowCount(); ++row) {
        const ChannelDescriptor& channel = *model_->channel(row);
        // A calculated channel gets no editors; its cells keep showing the model's text.
        if (channel.calculated)
            continue;
        refreshRow(row, channel);
        // All items count here, not just the current one: a widest entry of 66 px asks for 120,
        // past the starting 110.
        if (auto* rate = qobject_cast<QComboBox*>(table_->indexWidget(model_->index(row, Column::rateColumn)))) {
            for (int item = 0; item < rate->count(); ++item)
                rateWidth = std::max(rateWidth, textWidth(rate->font(), rate->itemText(item)) + 54);
        }
        // The low-pass width is worked out afresh from the title on each call, so unlike the
        // columns of widenForEditors this one can shrink again when a long filter text goes.
        if (QWidget* button = table_->indexWidget(model_->index(row, Column::lowPassColumn)))
            lowPassWidth = std::max(lowPassWidth, button->sizeHint().width() + 12);
    }
    sizeColumn(Column::rateColumn, rateWidth);
    sizeColumn(Column::lowPassColumn, lowPassWidth);
    widenForEditors();
}

// Style sheets pad the boxes and the header's bold titles beyond what the
// first widths allow for; a column grows until its title and its editors show
// their text, never shrinks.
void ChannelConfigPage::widenForEditors()
{
    QHeaderView* header = table_->horizontalHeader();
    for (int column : {Column::measurementColumn, Column::rangeColumn, Column::excitationColumn, Column::quantityColumn,
                       Column::rateColumn, Column::settingsColumn}) {
        int width = std::max(naturalWidth(column), header->sectionSizeHint(column));
        for (int row = 0; row < model_->rowCount(); ++row) {
            QWidget* editor = table_->indexWidget(model_->index(row, column));
            if (!editor)
                continue;
            // Before polishing, the size hint would lack the style sheet's padding and come out
            // too small.
            editor->ensurePolished();
            width = std::max(width, std::min(kWidestEditor, editor->sizeHint().width() + 16));
        }
        if (width > naturalWidth(column))
            sizeColumn(column, width);
    }
    // Runs even if no column grew, as the viewport may have changed since the last fit.
    fitColumns();
}

// Stores the width the column would like to have and applies it at once. fitColumns may narrow the
// section afterwards without touching the stored value, so the column gets its full width back
// when there is room again.
void ChannelConfigPage::sizeColumn(int column, int width)
{
    if (userSizedColumns_.count(column))
        return;
    naturalWidths_[column] = width;
    adjustingColumns_ = true;
    table_->horizontalHeader()->resizeSection(column, width);
    adjustingColumns_ = false;
}

// For a column the user has dragged, the present size replaces the stored one, so the sums in
// fittedWidths and spareWidth count what is really on screen.
int ChannelConfigPage::naturalWidth(int column) const
{
    const auto found = naturalWidths_.find(column);
    return found == naturalWidths_.end() || userSizedColumns_.count(column)
               ? table_->horizontalHeader()->sectionSize(column)
               : found->second;
}

// What a column cannot do without: its title, and each cell's present text
// (a box needs its current item, not its widest one).
int ChannelConfigPage::columnFloor(int column) const
{
    QHeaderView* header = table_->horizontalHeader();
    int floor = header->sectionSizeHint(column);
    QStyleOptionViewItem option;
    option.initFrom(table_);
    // The cells' padding comes from the table's style sheet.
    option.widget = table_;
    option.font = table_->font();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, column);
        QWidget* editor = table_->indexWidget(index);
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // The box needs its frame, padding and arrow beside the field that
            // shows the text; they are measured on a rectangle of their own,
            // as the size hint counts the arrow a second time.
            box->ensurePolished();
            QStyleOptionComboBox boxOption;
            boxOption.initFrom(box);
            boxOption.rect = QRect(0, 0, 400, box->sizeHint().height());
            const QRect field =
                box->style()->subControlRect(QStyle::CC_ComboBox, &boxOption, QStyle::SC_ComboBoxEditField, box);
            // If the text field gets 366 of the 400 px, the chrome is 34; a current text of 50 px
            // then needs 50 + 34 + 14 = 98.
            const int chrome = std::max(0, boxOption.rect.width() - field.width());
            // The delegate insets an editor by 6 px on either side.
            floor = std::max(floor, box->fontMetrics().horizontalAdvance(box->currentText()) + chrome + 14);
        } else if (editor) {
            floor = std::max(floor, editor->sizeHint().width() + 12);
        } else {
            // A cell's text wraps onto a second line of the row.
            const QString text = model_->data(index).toString();
            const QFontMetrics metrics(option.font);
            // The delegate's hint is for one line, so the width saved by wrapping is taken off: a
            // 120 px text that wraps to 70 saves 50, and a hint of 136 becomes 136 - 50 + 12 = 98.
            // A wrap that saves nothing must not widen the floor, hence the limit at zero.
            const int saved = metrics.horizontalAdvance(text) - metrics.size(0, twoLineText(text, metrics)).width();
            floor = std::max(floor,
                             table_->itemDelegate()->sizeHint(option, index).width() - std::max(0, saved) + 12);
        }
    }
    return floor;
}

namespace {

// The device and status texts give way first; the rate, low-pass and
// settings columns keep their rule widths, as the user works in them.
constexpr int kYieldOrder[] = {Column::deviceColumn,   Column::statusColumn,     Column::measurementColumn,
                               Column::quantityColumn, Column::rangeColumn,      Column::unitColumn,
                               Column::excitationColumn, Column::channelColumn, Column::rateColumn};

} // namespace

// Works out the widths without touching the table. excess must not be null; it receives what is
// still too wide, or a negative number for room left over. With 900 px wanted and 820 available,
// 80 have to go: a device column of 196 with a floor of 150 gives 46, a status column of 118 with
// a floor of 90 gives 28, and the measurement column gives the last 6 if its floor allows.
std::map<int, int> ChannelConfigPage::fittedWidths(int available, int* excess) const
{
    QHeaderView* header = table_->horizontalHeader();
    std::map<int, int> widths;
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        widths[column] = std::max(naturalWidth(column), header->sectionSizeHint(column));
        total += widths[column];
    }
    int over = total - available;
    // The rate column stands last, so it gives way only when the others in the list cannot give
    // more. The low-pass and settings columns are not listed and keep their width; if the list
    // runs out, the table scrolls.
    for (int column : kYieldOrder) {
        if (over <= 0)
            break;
        // Hidden columns have no entry, and the lookup below would add one for them.
        if (!widths.count(column) || userSizedColumns_.count(column))
            continue;
        const int give = std::min(over, std::max(0, widths[column] - columnFloor(column)));
        widths[column] -= give;
        over -= give;
    }
    *excess = over;
    return widths;
}

// Tells how much room is left once each column that may yield is at its floor: a viewport of 800
// against a sum of 760 gives 40. A negative result means the table has to scroll even then.
int ChannelConfigPage::spareWidth() const
{
    QHeaderView* header = table_->horizontalHeader();
    int spare = table_->viewport()->width();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int width = std::max(naturalWidth(column), header->sectionSizeHint(column));
        const bool yields = std::find(std::begin(kYieldOrder), std::end(kYieldOrder), column) != std::end(kYieldOrder)
                            && !userSizedColumns_.count(column);
        // A floor can exceed the natural width; such a column gives nothing in fittedWidths
        // either, so its natural width is what counts.
        spare -= yields ? std::min(width, columnFloor(column)) : width;
    }
    return spare;
}

void ChannelConfigPage::fitColumns()
{
    QHeaderView* header = table_->horizontalHeader();
    const int available = table_->viewport()->width();
    // Before the first layout the viewport has no width, and fitting to it would squeeze the
    // columns down to their floors.
    if (available <= 0)
        return;
    int excess = 0;
    const std::map<int, int> widths = fittedWidths(available, &excess);
    adjustingColumns_ = true;
    for (const auto& [column, width] : widths) {
        if (!userSizedColumns_.count(column) && header->sectionSize(column) != width)
            header->resizeSection(column, width);
    }
    adjustingColumns_ = false;
    // Both figures are stored before the signal goes out, and it is sent only when one has
    // changed. A listener that alters the layout leads back here, and the exchange ends as soon as
    // the figures repeat.
    if (available != fittedAvailable_ || excess != fittedExcess_) {
        fittedAvailable_ = available;
        fittedExcess_ = excess;
        emit roomChanged();
    }
}

// Expects a channel that is not calculated. Each call creates its editor where the channel offers
// a choice and none exists yet, and otherwise only updates it, so this can run often without
// rebuilding widgets.
void ChannelConfigPage::refreshRow(int row, const ChannelDescriptor& channel)
{
    refreshTypeEditor(row, channel);
    refreshRangeEditor(row, channel);
    refreshExcitationEditor(row, channel);
    refreshQuantityEditor(row, channel);
    refreshRateEditor(row, channel);
    refreshLowPassButton(row, channel);
    refreshSettingsButton(row, channel);
}

// The row number ends the object name, so the rate box of row 3 is "channelRateSelect_3". Names
// and captured ids stay right only while the rows do, which is why a reset removes the editors.
// The table owns the box from setIndexWidget on.
QComboBox* ChannelConfigPage::makeCombo(int row, int column, const char* objectName, const char* accessibleName)
{
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(objectName) + QString::number(row));
    box->setAccessibleName(uiText(accessibleName));
    table_->setIndexWidget(model_->index(row, column), box);
    return box;
}

// The common path of the type, range and excitation boxes. The box already shows the new choice
// when this runs, so each refusal, be it by the calibration lock, a vanished row or the
// controller, ends in refreshSelection. needsRow asks for the channel to be in the model still;
// the range operation reads its descriptor and relies on that.
template <typename Operation>
void ChannelConfigPage::applyInput(const std::string& id, bool needsRow, Operation&& operation)
{
    if (calibrationLocksInput(id) || (needsRow && !rowChannel(id))) {
        actions_.refreshSelection();
        return;
    }
    if (!operation()) {
        actions_.refreshSelection();
        return;
    }
    // The changed channel becomes the selected one, except during a calibration, which is tied to
    // the present selection.
    if (!inProgress())
        controller_.selectChannel(id);
}

// A channel that can switch its measurement type gets a box of those types; otherwise one with
// several bridge types gets a box of these. With neither choice no editor is made and the cell's
// own text stays visible.
void ChannelConfigPage::refreshTypeEditor(int row, const ChannelDescriptor& channel)
{
    const QModelIndex index = model_->index(row, Column::measurementColumn);
    auto* box = qobject_cast<QComboBox*>(table_->indexWidget(index));
    const bool switchable = channel.measurementSwitchable && channel.capabilities;
    if (switchable) {
        if (!box) {
            box = makeCombo(row, Column::measurementColumn, "channelInputSelect_", "测量类型");
            for (MeasurementType type : channel.capabilities->supported)
                box->addItem(measurementTypeName(type), static_cast<int>(type));
            // activated is sent only for a choice by the user, so the setCurrentIndex of a refresh
            // does not come back as a new request. The id is copied, since the descriptor may be
            // gone by the time of the click.
            connect(box, &QComboBox::activated, this, [this, box, id = channel.id](int item) {
                const auto type = static_cast<MeasurementType>(box->itemData(item).toInt());
                applyInput(id, false, [&] { return controller_.applyMeasurementType(id, type, std::nullopt); });
            });
        }
        box->setCurrentIndex(box->findData(static_cast<int>(effectiveMeasurementType(channel))));
    } else if (channel.supportedBridgeTypes.size() > 1) {
        if (!box) {
            box = makeCombo(row, Column::measurementColumn, "channelBridgeTypeSelect_", "桥型");
            for (BridgeType type : channel.supportedBridgeTypes)
                box->addItem(bridgeMeasurementTypeName(type), static_cast<int>(type));
            connect(box, &QComboBox::activated, this, [this, box, id = channel.id](int item) {
                const auto type = static_cast<BridgeType>(box->itemData(item).toInt());
                applyInput(id, true, [&] { return controller_.applyBridgeInput(id, type); });
            });
        }
        box->setCurrentIndex(box->findData(static_cast<int>(channel.bridgeType)));
    }
}

void ChannelConfigPage::refreshRangeEditor(int row, const ChannelDescriptor& channel)
{
    // A bridge input has no voltage range to choose, and a single range needs no box.
    if (channel.input == InputKind::bridge || channel.supportedVoltageRanges.size() < 2)
        return;
    auto* box = qobject_cast<QComboBox*>(table_->indexWidget(model_->index(row, Column::rangeColumn)));
    if (!box) {
        box = makeCombo(row, Column::rangeColumn, "channelVoltageRangeSelect_", "输入量程");
        for (double volts : channel.supportedVoltageRanges)
            box->addItem(voltageRangeName(volts), volts);
        connect(box, &QComboBox::activated, this, [this, box, id = channel.id](int item) {
            const double volts = box->itemData(item).toDouble();
            applyInput(id, true, [&] { return controller_.applyInputKind(id, rowChannel(id)->input, volts); });
        });
    }
    // findData gives -1 for a value that is not among the items, and the box then shows no choice
    // instead of a wrong one.
    box->setCurrentIndex(box->findData(channel.voltageLimit.value_or(0.0)));
}

void ChannelConfigPage::refreshExcitationEditor(int row, const ChannelDescriptor& channel)
{
    if (channel.input != InputKind::bridge || channel.supportedExcitationVolts.size() < 2)
        return;
    auto* box = qobject_cast<QComboBox*>(table_->indexWidget(model_->index(row, Column::excitationColumn)));
    if (!box) {
        box = makeCombo(row, Column::excitationColumn, "channelBridgeExcitationSelect_", "激励电压");
        for (double volts : channel.supportedExcitationVolts)
            box->addItem(QStringLiteral("%1 V").arg(QString::number(volts, 'g', 4)), volts);
        connect(box, &QComboBox::activated, this, [this, box, id = channel.id](int item) {
            const double volts = box->itemData(item).toDouble();
            applyInput(id, true, [&] { return controller_.applyBridgeExcitation(id, volts); });
        });
    }
    const QSignalBlocker block(box);
    // Without a stored excitation the box shows 5 V if the channel offers it, else nothing.
    box->setCurrentIndex(box->findData(channel.bridgeExcitationVolts.value_or(5.0)));
}

void ChannelConfigPage::refreshQuantityEditor(int row, const ChannelDescriptor& channel)
{
    auto* box = qobject_cast<QComboBox*>(table_->indexWidget(model_->index(row, Column::quantityColumn)));
    if (!box) {
        box = makeCombo(row, Column::quantityColumn, "channelQuantity_", "物理量");
        box->setMaxVisibleItems(18);
        // The automatic and the custom entry have to stay at positions 0 and 1, as the refresh
        // below rewrites their texts by position.
        box->addItem(uiText("自动"), QString());
        box->addItem(uiText("自定义…"), QStringLiteral("custom"));
        for (const PhysicalQuantityOption& option : physicalQuantityOptions())
            box->addItem(uiText(option.name), QString::fromUtf8(option.key.data(), static_cast<qsizetype>(option.key.size())));
        connect(box, &QComboBox::activated, this, [this, box, id = channel.id](int item) {
            applyQuantity(id, box->itemData(item).toString());
        });
    }
    const std::optional<PhysicalQuantity>& quantity = channel.physicalQuantity;
    const bool custom = quantity && quantity->category == "custom";
    box->setItemText(0, uiText("自动 · %1").arg(automaticPhysicalQuantityName(channel)));
    // A custom quantity shows its own label in the closed box; after a change to another quantity
    // the entry goes back to its general caption.
    box->setItemText(1, custom ? QString::fromStdString(quantity->label) : uiText("自定义…"));
    box->setCurrentIndex(quantity ? box->findData(QString::fromStdString(quantity->category)) : 0);
    setToolTipIfChanged(box, plainToolTip(box->currentText()));
}

// Differs from applyInput in that the custom entry first asks for a label and that success does
// not select the channel. The dialog opens with the present label only if the quantity is custom
// already.
void ChannelConfigPage::applyQuantity(const std::string& id, const QString& category)
{
    if (calibrationLocksInput(id)) {
        actions_.refreshSelection();
        return;
    }
    QString label;
    if (category == QStringLiteral("custom")) {
        const ChannelDescriptor* channel = rowChannel(id);
        if (!channel)
            return;
        const bool custom = channel->physicalQuantity && channel->physicalQuantity->category == "custom";
        QInputDialog dialog(window());
        setupPhysicalQuantityDialog(dialog, custom ? QString::fromStdString(channel->physicalQuantity->label) : QString());
        // The box stands on the custom entry by now, so a cancelled dialog also needs the refresh
        // to bring back the stored quantity.
        if (dialog.exec() != QDialog::Accepted) {
            actions_.refreshSelection();
            return;
        }
        label = dialog.textValue();
    }
    if (!controller_.setPhysicalQuantity(id, category, label, true))
        actions_.refreshSelection();
}

void ChannelConfigPage::refreshRateEditor(int row, const ChannelDescriptor& channel)
{
    auto* box = qobject_cast<QComboBox*>(table_->indexWidget(model_->index(row, Column::rateColumn)));
    if (!box) {
        box = makeCombo(row, Column::rateColumn, "channelRateSelect_", "采样率");
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        box->setAutoFillBackground(true);
        // An invalid rate is still listed, as 0 SPS: applyRate uses the item's position as an
        // index into supportedRates, so leaving one out would shift those after it.
        for (const SampleRate& rate : channel.supportedRates)
            box->addItem(QString::number(rate.valid() ? rate.hertz() : 0.0, 'g', 8) + QStringLiteral(" SPS"),
                         QVariant::fromValue<qulonglong>(rateMillihertz(rate)));
        // currentIndexChanged also reports changes made by code. The items are therefore added
        // before this connection, as the first one already moves the index from -1 to 0.
        connect(box, &QComboBox::currentIndexChanged, this, [this, id = channel.id](int item) { applyRate(id, item); });
    }
    // Without the blocker, each refresh that moves the index would call applyRate as if the user
    // had picked a rate.
    const QSignalBlocker block(box);
    box->setCurrentIndex(box->findData(QVariant::fromValue<qulonglong>(rateMillihertz(channel.rate))));
    box->setEnabled(controller_.canConfigure());
}

// Relies on the box listing the rates in the order of supportedRates. An index of -1 or beyond the
// list changes no setting, and gain and wiring are passed on as they are because the settings are
// applied as a whole.
void ChannelConfigPage::applyRate(const std::string& id, int index)
{
    if (!controller_.canConfigure())
        return;
    // The rate goes to the selected channel, so another channel's box selects
    // it first; a refused switch leaves the rate alone and the box shows the
    // stored rate again.
    if (actions_.selectChannel)
        actions_.selectChannel(id);
    else
        controller_.selectChannel(id);
    const ChannelDescriptor* channel = controller_.selectedChannel();
    // The box keeps rounded millihertz for display only; the device gets the
    // exact rate it offers at that position.
    if (channel && channel->id == id && index >= 0 && static_cast<std::size_t>(index) < channel->supportedRates.size())
        controller_.beginApplySettings(InputSettings{channel->supportedRates[static_cast<std::size_t>(index)], channel->gain,
                                                channel->sixWire});
    actions_.refreshSelection();
}

void ChannelConfigPage::refreshLowPassButton(int row, const ChannelDescriptor& channel)
{
    auto* button = qobject_cast<QPushButton*>(table_->indexWidget(model_->index(row, Column::lowPassColumn)));
    if (!button) {
        button = new QPushButton;
        button->setObjectName(QStringLiteral("channelLowPass_%1").arg(row));
        button->setAutoFillBackground(true);
        connect(button, &QPushButton::clicked, this, [this, id = channel.id] {
            if (actions_.editLowPass)
                actions_.editLowPass(id);
        });
        table_->setIndexWidget(model_->index(row, Column::lowPassColumn), button);
    }
    // The filter comes from the controller and not from the descriptor, and the text also depends
    // on the channel's rate, so the caption is worked out on each refresh.
    setTextIfChanged(button, lowPassText(controller_.lowPass(channel.id), channel));
    button->setEnabled(controller_.canConfigure());
}

void ChannelConfigPage::refreshSettingsButton(int row, const ChannelDescriptor& channel)
{
    const QModelIndex index = model_->index(row, Column::settingsColumn);
    // The button never changes once made, so an existing one is left as it is; a TTL channel gets
    // none.
    if (isTtlChannel(channel) || table_->indexWidget(index))
        return;
    auto* button = new QPushButton(uiText("设置"));
    button->setObjectName(QStringLiteral("channelCalibrationSettings_%1").arg(row));
    button->setToolTip(uiText("打开该通道当前使用的标定方式"));
    connect(button, &QPushButton::clicked, this, [this, id = channel.id] {
        if (actions_.openCalibration)
            actions_.openCalibration(id);
    });
    table_->setIndexWidget(index, button);
}

void ChannelConfigPage::refreshEnables(bool renameAllowed)
{
    // Stored even while the page is covered, as the later applyEnables takes it from here.
    renameAllowed_ = renameAllowed;
    // Every live refresh comes here; a page another page covers catches up
    // when it is shown instead.
    enablesStale_ = hiddenInWindow();
    if (!enablesStale_)
        applyEnables();
}

// Looks for an explicit hide between the page and its window, such as that of a stack's page that
// is not current. The window itself is left out, so a window not yet shown does not make the page
// count as covered.
bool ChannelConfigPage::hiddenInWindow() const
{
    for (const QWidget* widget = this; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        if (widget->isHidden())
            return true;
    }
    return false;
}

bool ChannelConfigPage::event(QEvent* event)
{
    // A page shown inside a window that is not visible yet gets only ShowToParent, so both events
    // count. An ancestor may still be hidden at that point; the flag then stays set for a later
    // event.
    const bool shown = event->type() == QEvent::Show || event->type() == QEvent::ShowToParent;
    if (shown && enablesStale_ && !hiddenInWindow()) {
        enablesStale_ = false;
        applyEnables();
    }
    return QWidget::event(event);
}

// Sets the hint and the editors' enabled state from the controller and the calibration. The first
// matching hint wins, so a write in progress is named before a pending connection; with none
// matching, the user is told to stop the capture.
void ChannelConfigPage::applyEnables()
{
    const bool configure = controller_.canConfigure();
    const bool locked = inProgress();
    QString hint = uiText("停止采集并等待记录保存后，可修改通道设置。");
    if (controller_.inputConfigurationRunning())
        hint = uiText("正在将输入配置写入采集器并读回…");
    else if (controller_.nameplateSaveRunning())
        hint = uiText("正在将铭牌参数写入采集器并读回…");
    else if (!configure && controller_.connectionWaiting())
        hint = uiText("正在连接设备，请等待连接完成或取消连接。");
    else if (configure && locked)
        hint = uiText("当前通道有未完成的标定。点击该通道的「设置」，保存或取消后即可修改输入。");
    else if (configure)
        hint = uiText("双击通道或点击“设置”打开标定。停止采集后可调整采样率，同组通道一起生效。");
    setTextIfChanged(hint_, hint);
    for (int row = 0; row < model_->rowCount(); ++row) {
        const ChannelDescriptor* channel = model_->channel(row);
        const bool inputLocked = channel && calibrationLocksInput(channel->id);
        for (int column : kEditorColumns) {
            // The settings button stays usable even while the inputs are locked, as it is the way
            // back to an unfinished calibration to save or cancel it.
            if (column == Column::settingsColumn)
                continue;
            QWidget* editor = table_->indexWidget(model_->index(row, column));
            if (!editor)
                continue;
            // During a calibration the selected channel loses its type, range, excitation and
            // quantity boxes, while its rate and filter stay open. When nothing may be configured,
            // all of them are locked in each row.
            const bool rateOrFilter = column == Column::rateColumn || column == Column::lowPassColumn;
            editor->setEnabled(configure && (rateOrFilter || !inputLocked));
        }
    }
    rename_->setEnabled(renameAllowed_);
}

} // namespace mirast::desktop
