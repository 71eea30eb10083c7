/*
 * Lets a user edit one frame at a time through a single shared set of widgets. Changing the row of
 * the frame list runs store(), which writes the widgets back into the frame at current_, and then
 * load(), which fills them from the new one. That order matters, because current_ still names the
 * old frame until load() moves it. Colours go straight into colors_ and background_ when picked,
 * while arrangement and display settings stay in their widgets until a getter reads them.
 * Accepting stores the visible frame once more and closes only when validationError() returns an
 * empty text.
 */
#include "desktop/plots/plot_editor.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_trace_rules.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace mirast::desktop {
namespace {

// Preset choices for the time axis. A frame with another value still works, because load() appends
// that value to the combo.
constexpr double kDisplaySeconds[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60};
// The number is also written out in the notice of addFrame(), in the hint of the frames tab and in
// a message of validationError(), so a new limit means new texts there.
constexpr int kMaxFrames = 8;
// Counts distinct channels over all frames, not curves: a channel shown in three frames counts
// once.
constexpr std::size_t kMaxChannels = 16;

// The 'g' format drops trailing zeros, so 0.5 gives "0.5 秒" and 10 gives "10 秒".
QString secondsText(double seconds)
{
    return uiText("%1 秒").arg(QString::number(seconds, 'g'));
}

// Numbered after the frames there are, but never a title a frame already
// has: after a frame was dropped, the count names one still in use.
QString unusedFrameTitle(const std::vector<PlotFrame>& frames)
{
    // With frames numbered 1 and 3 the search starts at 3, finds it taken and returns 4. It ends
    // after at most one try more than there are frames, since each failed try needs a frame of its
    // own.
    for (std::size_t number = frames.size() + 1;; ++number) {
        const QString title = uiText("曲线框 %1").arg(number);
        if (std::none_of(frames.begin(), frames.end(), [&](const PlotFrame& frame) { return frame.title == title; }))
            return title;
    }
}

// Word wrap keeps a long hint from forcing the dialog to the width of one line.
QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The name becomes the object name and is not translated; only the text is shown.
QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Range and decimals are set before load() writes a value, because setValue() clamps and rounds to
// whatever is in force. Limits therefore come back from store() rounded to 6 decimals.
QDoubleSpinBox* limitSpin(const char* name, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(-kMaxPlotRangeMagnitude, kMaxPlotRangeMagnitude);
    spin->setDecimals(6);
    return spin;
}

// Builds texts such as "name · 输入 [count]". The sensor's unit appears only with a valid scale;
// without one the values are labelled as counts.
QString channelChoiceText(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& channels)
{
    const QString unit = channel.scale.valid ? QString::fromStdString(channel.sensor.unit) : QStringLiteral("count");
    return distinctChannelName(channel, channels) + (channel.calculated ? uiText(" · 运算") : uiText(" · 输入"))
           + QStringLiteral(" [") + unit + QStringLiteral("]");
}

// Shows the colour twice, as a filled icon and as an upper-case hex value, so the button needs no
// text of its own when created.
void setSwatch(QPushButton& button, const QColor& colour)
{
    QPixmap pixmap(24, 16);
    pixmap.fill(colour);
    button.setIcon(QIcon(pixmap));
    button.setText(colour.name(QColor::HexRgb).toUpper());
}

} // namespace

// Copies frames, colours and background out of the deck, so cancelling leaves the deck as it was.
// The three tabs have to be built before any row is selected, because the selection runs load(),
// which touches widgets of both the frames tab and the axis tab.
PlotEditor::PlotEditor(const PlotDeck& deck, const std::vector<ChannelDescriptor>& channels, int frame,
                       QWidget* parent, PlotDisplaySettings settings)
    : QDialog(parent), frames_(deck.frames()), colors_(deck.appearance().curves),
      background_(deck.appearance().background), channels_(channels)
{
    setObjectName(QStringLiteral("plotEditor"));
    setWindowTitle(uiText("编辑测量显示"));
    resize(760, 570);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(14);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("displayEditorTabs"));
    tabs->addTab(buildFramesTab(deck.arrangement()), uiText("图框与曲线"));
    tabs->addTab(buildAxisTab(settings), uiText("时间轴与显示"));
    tabs->addTab(buildAppearanceTab(), uiText("配色"));
    root->addWidget(tabs, 1);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("plotEditorNotice"));
    notice_->setTextFormat(Qt::PlainText);
    root->addWidget(notice_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("plotEditorButtons"));
    buttons->button(QDialogButtonBox::Ok)->setText(uiText("应用"));
    buttons->button(QDialogButtonBox::Cancel)->setText(uiText("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PlotEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PlotEditor::reject);
    root->addWidget(buttons);

    // The channel items must exist before the first load() so that it can tick them.
    fillChannelChoices(deck.replayDeck());
    for (const auto& f : frames_) framesList_->addItem(f.title);
    refreshSwatches();
    // The requested frame is clamped into the list: with 3 frames, 7 selects row 2 and -1 selects
    // row 0. An empty list gives 0, which selects nothing.
    const int last = std::max(0, int(frames_.size()) - 1);
    // Fires the row handler for the first time. Its store() does nothing, as current_ is still -1,
    // and its load() fills the widgets.
    framesList_->setCurrentRow(std::clamp(frame, 0, last));
}

// Builds the frame list and, through buildFrameEditor(), the fields beside it. Items for both
// lists are added later by the constructor.
QWidget* PlotEditor::buildFramesTab(int arrangement)
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    arrangement_ = new QComboBox(page);
    arrangement_->setObjectName(QStringLiteral("plotArrangement"));
    arrangement_->addItem(uiText("独立图框 · 自由排列"), 0);
    arrangement_->addItem(uiText("全部曲线 · 同框叠加"), 2);
    // The item data holds the arrangement number, which differs from the index: 2 sits at index 1.
    // An unknown number leaves no item selected, and arrangement() then reports 0.
    arrangement_->setCurrentIndex(arrangement_->findData(arrangement, Qt::UserRole));
    form->addRow(uiText("显示方式"), arrangement_);
    layout->addLayout(form);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    framesList_ = new QListWidget(page);
    framesList_->setObjectName(QStringLiteral("plotFramesList"));
    framesList_->setItemDelegate(new ItemDelegate(framesList_));
    left->addWidget(framesList_);
    auto* frameButtons = new QHBoxLayout;
    auto* add = button(uiText("添加图框"), "addPlotFrame", page);
    auto* remove = button(uiText("删除图框"), "removePlotFrame", page);
    frameButtons->addWidget(add);
    frameButtons->addWidget(remove);
    left->addLayout(frameButtons);
    columns->addLayout(left, 1);
    columns->addWidget(buildFrameEditor(), 2);
    layout->addLayout(columns, 1);
    const QString arrangementNote = uiText("同框叠加共享数值刻度，各通道单位见图例。独立图框可分别调整显示时间，统计类型由所有曲线共用。拖动标题栏移动图框，拖动边缘调整大小。最多8个图框、16个显示通道。");
    layout->addWidget(note(arrangementNote, page));

    // store() has to come first: it saves to the frame at current_, which load() then replaces
    // with the new row.
    connect(framesList_, &QListWidget::currentRowChanged, this, [this](int row) {
        store();
        load(row);
    });
    connect(add, &QPushButton::clicked, this, &PlotEditor::addFrame);
    connect(remove, &QPushButton::clicked, this, &PlotEditor::removeFrame);
    return page;
}

// Creates the fields that store() reads and load() fills for the current frame. They hold no frame
// data until a row is selected.
QWidget* PlotEditor::buildFrameEditor()
{
    auto* editor = new QWidget(this);
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    title_ = new QLineEdit(editor);
    title_->setObjectName(QStringLiteral("plotFrameTitle"));
    title_->setMaxLength(64);
    form->addRow(uiText("图框名称"), title_);
    layout->addLayout(form);
    layout->addWidget(new QLabel(uiText("选择本图框显示的原始 / 运算通道（可多选）"), editor));
    channelChoices_ = new QListWidget(editor);
    channelChoices_->setObjectName(QStringLiteral("plotChannelChoices"));
    channelChoices_->setItemDelegate(new ItemDelegate(channelChoices_));
    layout->addWidget(channelChoices_, 1);
    autoY_ = new QCheckBox(uiText("本图框 Y轴自动缩放"), editor);
    autoY_->setObjectName(QStringLiteral("plotFrameAutoY"));
    layout->addWidget(autoY_);
    auto* limits = new QHBoxLayout;
    low_ = limitSpin("plotFrameLow", editor);
    high_ = limitSpin("plotFrameHigh", editor);
    limits->addWidget(new QLabel(uiText("下限"), editor));
    limits->addWidget(low_);
    limits->addWidget(new QLabel(uiText("上限"), editor));
    limits->addWidget(high_);
    layout->addLayout(limits);
    connect(channelChoices_, &QListWidget::itemChanged, this, &PlotEditor::channelItemChanged);
    // Manual limits can be typed only while automatic scaling is off; their values are kept and
    // stored either way.
    connect(autoY_, &QCheckBox::toggled, this, [this](bool on) {
        low_->setEnabled(!on);
        high_->setEnabled(!on);
    });
    return editor;
}

// Mixes two scopes: the X group belongs to the current frame and passes through store() and
// load(), while scrolling, type and statistics window apply to the whole deck and are set here
// once.
QWidget* PlotEditor::buildAxisTab(const PlotDisplaySettings& settings)
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* xGroup = new QGroupBox(uiText("X轴（当前图框）"), page);
    auto* xForm = new QFormLayout(xGroup);
    autoX_ = new QCheckBox(uiText("自动缩放：显示本次采集全部时间"), xGroup);
    autoX_->setObjectName(QStringLiteral("autoScaleX"));
    xForm->addRow(autoX_);
    displaySeconds_ = new QComboBox(xGroup);
    displaySeconds_->setObjectName(QStringLiteral("waveformDisplaySeconds"));
    // The number of seconds travels as item data, so store() never has to parse the translated
    // text.
    for (const double s : kDisplaySeconds) displaySeconds_->addItem(secondsText(s), s);
    xForm->addRow(uiText("显示时间"), displaySeconds_);
    clockStatus_ = new QLabel(xGroup);
    clockStatus_->setObjectName(QStringLiteral("acquisitionClockStatus"));
    clockStatus_->setTextFormat(Qt::PlainText);
    xForm->addRow(clockStatus_);
    layout->addWidget(xGroup);

    buffered_ = new QCheckBox(uiText("连续滚动（缓冲显示）"), page);
    buffered_->setObjectName(QStringLiteral("bufferedScrolling"));
    buffered_->setChecked(settings.bufferedScrolling);
    buffered_->setToolTip(uiText("开启后延迟约一个实际样点间隔，让已收到的波形连续滚动；关闭后最新显示点对齐右边界。"));
    layout->addWidget(buffered_);

    auto* typeGroup = new QGroupBox(uiText("显示类型（全部曲线共用）"), page);
    auto* typeForm = new QFormLayout(typeGroup);
    displayType_ = new QComboBox(typeGroup);
    displayType_->setObjectName(QStringLiteral("waveformDisplayType"));
    // The position in this list is the stored displayType, with 0 for the live value, so
    // reordering the entries would change the meaning of existing settings.
    for (const char* type : {"实时值", "平均值", "RMS", "最大值", "最小值"}) displayType_->addItem(uiText(type));
    displayType_->setCurrentIndex(settings.displayType);
    typeForm->addRow(uiText("显示类型"), displayType_);
    statisticsSeconds_ = new QDoubleSpinBox(typeGroup);
    statisticsSeconds_->setObjectName(QStringLiteral("waveformStatisticsSeconds"));
    // Decimals and range precede setValue(), which rounds to the current decimals: at the spin
    // box's default of 2, a window of 0.004 s would become 0.
    statisticsSeconds_->setDecimals(3);
    statisticsSeconds_->setRange(0.001, 60);
    statisticsSeconds_->setSingleStep(0.1);
    statisticsSeconds_->setSuffix(QStringLiteral(" s"));
    statisticsSeconds_->setValue(settings.statisticsSeconds);
    // Set by hand because the connection below does not exist yet. Index 0 shows live values and
    // needs no window.
    statisticsSeconds_->setEnabled(displayType_->currentIndex() != 0);
    typeForm->addRow(uiText("统计窗口"), statisticsSeconds_);
    typeForm->addRow(note(uiText("统计曲线按窗口内全部原始样本计算；长时间显示时实际窗口可能增大。仅改变曲线显示，原始采集、记录和实时读数保持不变。"),
                          typeGroup));
    layout->addWidget(typeGroup);
    layout->addWidget(note(uiText("Y轴自动缩放和上下限：在“图框与曲线”中选择图框后设置。"), page));
    layout->addStretch();

    connect(autoX_, &QCheckBox::toggled, this, [this](bool on) { displaySeconds_->setEnabled(!on); });
    connect(displayType_, &QComboBox::currentIndexChanged, this,
            [this](int index) { statisticsSeconds_->setEnabled(index != 0); });
    return page;
}

// Edits act on colors_ and background_ at once, without store(), and each handler ends in
// refreshSwatches() to bring buttons and data back in step.
QWidget* PlotEditor::buildAppearanceTab()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("plotAppearancePage"));
    auto* form = new QFormLayout(page);
    colorChannel_ = new QComboBox(page);
    colorChannel_->setObjectName(QStringLiteral("plotColorChannel"));
    for (const auto& c : channels_)
        colorChannel_->addItem(distinctChannelName(c, channels_), QString::fromStdString(c.id));
    form->addRow(uiText("曲线通道"), colorChannel_);

    auto* curveRow = new QHBoxLayout;
    curveColor_ = button(QString(), "plotCurveColor", page);
    resetCurveColor_ = button(uiText("恢复默认"), "resetPlotCurveColor", page);
    curveRow->addWidget(curveColor_);
    curveRow->addWidget(resetCurveColor_);
    curveRow->addStretch();
    form->addRow(uiText("曲线颜色"), curveRow);

    auto* backgroundRow = new QHBoxLayout;
    backgroundColor_ = button(QString(), "plotBackgroundColor", page);
    resetBackground_ = button(uiText("恢复默认"), "resetPlotBackgroundColor", page);
    backgroundRow->addWidget(backgroundColor_);
    backgroundRow->addWidget(resetBackground_);
    backgroundRow->addStretch();
    form->addRow(uiText("绘图区底色"), backgroundRow);
    form->addRow(note(uiText("曲线颜色按通道设置，底色应用于所有绘图区。点击色块可选颜色或输入色值。"), page));

    // Connected only after the combo is filled: the first item added changes the index, and
    // refreshSwatches() would then use buttons not created yet.
    connect(colorChannel_, &QComboBox::currentIndexChanged, this, &PlotEditor::refreshSwatches);
    connect(curveColor_, &QPushButton::clicked, this, &PlotEditor::pickCurveColor);
    connect(backgroundColor_, &QPushButton::clicked, this, &PlotEditor::pickBackgroundColor);
    // Erasing the entry, rather than writing the default colour into it, makes curveColor() fall
    // back to the palette.
    connect(resetCurveColor_, &QPushButton::clicked, this, [this] {
        colors_.erase(colorChannelId());
        refreshSwatches();
    });
    connect(resetBackground_, &QPushButton::clicked, this, [this] {
        background_ = Qt::white;
        refreshSwatches();
    });
    return page;
}

// Adds one checkable item per channel with its id as data. The follow item comes last and carries
// no id, so loops recognise it by its pointer.
void PlotEditor::fillChannelChoices(bool replayDeck)
{
    // Setting data, flags and check state would otherwise emit itemChanged for every item.
    const QSignalBlocker blocker(channelChoices_);
    for (const auto& c : channels_) {
        auto* item = new QListWidgetItem(channelChoiceText(c, channels_), channelChoices_);
        item->setData(Qt::UserRole, QString::fromStdString(c.id));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // A replay deck gets no follow item. followItem_ stays null there, which every user of it has
    // to allow for.
    if (replayDeck) return;
    followItem_ = new QListWidgetItem(uiText("跟随当前选择"), channelChoices_);
    followItem_->setFlags(followItem_->flags() | Qt::ItemIsUserCheckable);
    followItem_->setCheckState(Qt::Unchecked);
    followItem_->setToolTip(uiText("图框随当前选中的通道切换"));
}

int PlotEditor::arrangement() const
{
    return arrangement_->currentIndex() < 0 ? 0 : arrangement_->currentData(Qt::UserRole).toInt();
}

// Fills the struct by position, so the order here must match the order of its fields.
PlotDisplaySettings PlotEditor::displaySettings() const
{
    return {buffered_->isChecked(), displayType_->currentIndex(), statisticsSeconds_->value()};
}

// Writes the widgets into the frame at current_ and leaves its position and size alone. Nothing is
// validated here, so a frame may be incomplete until accept().
void PlotEditor::store()
{
    // No frame is loaded before the first selection or during a removal.
    if (current_ < 0 || current_ >= int(frames_.size())) return;
    PlotFrame& frame = frames_[std::size_t(current_)];
    frame.title = title_->text().trimmed();
    frame.followSelection = followItem_ && followItem_->checkState() == Qt::Checked;
    // Ticked ids are collected in list order, followed by the frame's ids that are not in the
    // list. With a, b, c offered, a frame of {c, x} and a also ticked, the result is {a, c, x}.
    std::set<std::string> offered;
    std::vector<std::string> checked;
    for (int i = 0; i < channelChoices_->count(); ++i) {
        const auto* item = channelChoices_->item(i);
        if (item == followItem_) continue;
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        offered.insert(id);
        if (item->checkState() == Qt::Checked) checked.push_back(id);
    }
    // A channel the list does not offer (a formula switched off) stays in its frame.
    for (const std::string& id : frame.channels)
        if (!offered.contains(id)) checked.push_back(id);
    // Following and fixed channels exclude each other, so a following frame keeps no ids, not even
    // those missing from the list.
    frame.channels = frame.followSelection ? std::vector<std::string>{} : std::move(checked);
    frame.autoY = autoY_->isChecked();
    frame.low = low_->value();
    frame.high = high_->value();
    frame.displaySeconds = displaySeconds_->currentData(Qt::UserRole).toDouble();
    frame.autoX = autoX_->isChecked();
    // The list shows the trimmed title as soon as the frame is stored.
    if (auto* item = framesList_->item(current_)) item->setText(frame.title);
}

// Makes the frame at index current and copies it into the widgets. An index out of range is still
// recorded, which turns the next store() into a no-op.
void PlotEditor::load(int index)
{
    current_ = index;
    if (index < 0 || index >= int(frames_.size())) return;
    const PlotFrame& frame = frames_[std::size_t(index)];
    // A duration outside the presets, such as 3 s, gets an entry of its own at the end. Without it
    // the combo would have no matching item and the next store() would save another duration.
    int seconds = displaySeconds_->findData(frame.displaySeconds, Qt::UserRole, Qt::MatchExactly);
    if (seconds < 0) {
        displaySeconds_->addItem(secondsText(frame.displaySeconds), frame.displaySeconds);
        seconds = displaySeconds_->count() - 1;
    }
    displaySeconds_->setCurrentIndex(seconds);
    autoX_->setChecked(frame.autoX);
    // Needed besides the toggled handler, which stays silent when the check box already had this
    // state. The same holds for the two limits below.
    displaySeconds_->setEnabled(!frame.autoX);
    title_->setText(frame.title);
    autoY_->setChecked(frame.autoY);
    low_->setValue(frame.low);
    high_->setValue(frame.high);
    low_->setEnabled(!frame.autoY);
    high_->setEnabled(!frame.autoY);
    // Without the blocker each tick would reach channelItemChanged(), which could clear the follow
    // item or the channels while they are being loaded.
    const QSignalBlocker blocker(channelChoices_);
    if (followItem_) followItem_->setCheckState(frame.followSelection ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < channelChoices_->count(); ++i) {
        auto* item = channelChoices_->item(i);
        if (item == followItem_) continue;
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        const bool shown = std::find(frame.channels.begin(), frame.channels.end(), id) != frame.channels.end();
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    }
}

// Keeps the follow item and the channel items mutually exclusive: ticking one side clears the
// other.
void PlotEditor::channelItemChanged(QListWidgetItem* item)
{
    // Unticking never changes other items, so a frame may end up with nothing ticked;
    // validationError() catches that.
    if (!item || item->checkState() != Qt::Checked) return;
    // The changes below would emit itemChanged again and re-enter this method. The view still
    // repaints, as only the list widget's own signals are blocked.
    const QSignalBlocker blocker(channelChoices_);
    if (item == followItem_) {
        for (int i = 0; i < channelChoices_->count(); ++i)
            if (channelChoices_->item(i) != followItem_) channelChoices_->item(i)->setCheckState(Qt::Unchecked);
    } else if (followItem_) {
        followItem_->setCheckState(Qt::Unchecked);
    }
}

// Appends a frame showing the first channel, if there is one, and makes it current. Its other
// values are the defaults of PlotFrame.
void PlotEditor::addFrame()
{
    if (int(frames_.size()) >= kMaxFrames) {
        notice_->setText(uiText("最多8个图框"));
        return;
    }
    // Saves a title still being typed, so that unusedFrameTitle() compares against it too.
    store();
    PlotFrame frame;
    frame.title = unusedFrameTitle(frames_);
    if (!channels_.empty()) frame.channels = {channels_.front().id};
    // The frame must be in frames_ before its row is selected, because the row handler calls
    // load() with that row at once.
    frames_.push_back(frame);
    framesList_->addItem(frame.title);
    framesList_->setCurrentRow(framesList_->count() - 1);
}

// Drops the selected frame with its unsaved edits and loads the neighbour that takes its row. The
// last remaining frame cannot be removed.
void PlotEditor::removeFrame()
{
    const int index = framesList_->currentRow();
    if (frames_.size() <= 1 || index < 0 || index >= int(frames_.size())) {
        notice_->setText(uiText("至少保留一个图框"));
        return;
    }
    // Marks the widgets as belonging to no frame, so their contents cannot be stored into the
    // frame that moves up to this index.
    current_ = -1;
    // One flag per frame, set only for the selected one: index 1 of 3 gives {false, true, false}.
    std::vector<bool> gone(frames_.size(), false);
    gone[static_cast<std::size_t>(index)] = true;
    dropFrames(frames_, gone);
    {
        // Taking the item and choosing a row would both fire the row handler while the list is
        // changing. load() is called once below instead.
        const QSignalBlocker blocker(framesList_);
        // takeItem() hands ownership to the caller, so the item has to be deleted here.
        delete framesList_->takeItem(index);
        // The same row is kept unless the last one went: removing row 2 of 3 selects row 1,
        // removing row 0 selects the new row 0.
        framesList_->setCurrentRow(std::min(index, int(frames_.size()) - 1));
    }
    load(framesList_->currentRow());
}

// Empty when there are no channels, since the combo then has no current item and its data is
// invalid.
std::string PlotEditor::colorChannelId() const
{
    return colorChannel_->currentData(Qt::UserRole).toString().toStdString();
}

// A chosen colour wins; otherwise the palette is indexed by the channel's position in channels_.
// An index of -1 is raised to 0 so the conversion to an unsigned number stays small.
QColor PlotEditor::curveColor() const
{
    const auto it = colors_.find(colorChannelId());
    if (it != colors_.end()) return it->second;
    return curvePaletteColor(std::size_t(std::max(colorChannel_->currentIndex(), 0)));
}

// Redraws both swatches and allows a reset only where something differs from the default: an entry
// in colors_, or a background other than white.
void PlotEditor::refreshSwatches()
{
    setSwatch(*curveColor_, curveColor());
    setSwatch(*backgroundColor_, background_);
    const std::string id = colorChannelId();
    curveColor_->setEnabled(!id.empty());
    resetCurveColor_->setEnabled(colors_.count(id) > 0);
    resetBackground_->setEnabled(background_ != QColor(Qt::white));
}

namespace {

// Blocks until the dialog closes. Cancelling yields an invalid QColor, which callers must test
// with isValid() before storing.
QColor chooseColor(QWidget* parent, const QString& title, const QColor& initial)
{
    QColorDialog dialog(initial, parent);
    dialog.setObjectName(QStringLiteral("plotColorPicker"));
    dialog.setWindowTitle(title);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return QColor();
    return dialog.selectedColor();
}

} // namespace

void PlotEditor::pickCurveColor()
{
    const std::string id = colorChannelId();
    const QColor colour = chooseColor(this, uiText("选择曲线颜色"), curveColor());
    // A cancelled dialog leaves the earlier colour, or its absence, untouched.
    if (colour.isValid() && !id.empty()) colors_[id] = colour;
    refreshSwatches();
}

void PlotEditor::pickBackgroundColor()
{
    const QColor colour = chooseColor(this, uiText("选择绘图区底色"), background_);
    if (colour.isValid()) background_ = colour;
    refreshSwatches();
}

// Returns the first problem found, or an empty text when the frames can be applied. It reads
// frames_, so store() has to run before it.
QString PlotEditor::validationError() const
{
    std::set<std::string> distinct;
    bool following = false;
    for (const auto& frame : frames_) {
        // The limits are checked even with automatic scaling on. The negated comparison also
        // refuses equal limits and NaN.
        if (frame.title.trimmed().isEmpty() || (!frame.followSelection && frame.channels.empty())
            || !(frame.low < frame.high))
            return uiText("每个图框需要名称和至少一个通道，且下限小于上限");
        distinct.insert(frame.channels.begin(), frame.channels.end());
        following = following || frame.followSelection;
    }
    // All following frames together count as one extra channel: 15 distinct ids plus two following
    // frames make 16 and pass, 16 ids plus one make 17 and fail.
    if (distinct.size() + (following ? 1 : 0) > kMaxChannels) return uiText("最多显示16个通道");
    // Applies to a lone frame outside the overlay arrangement: 8 channels pass, 9 are refused.
    // With arrangement 2 the same 9 are accepted.
    if (arrangement() != 2 && frames_.size() == 1 && frames_.front().channels.size() >= 9)
        return uiText("独立排列最多8个图框，请减少通道或选择同框叠加");
    return QString();
}

// The visible frame has not been stored since its row was selected, so store() precedes the check.
// On an error the dialog stays open with all edits kept.
void PlotEditor::accept()
{
    store();
    const QString error = validationError();
    if (!error.isEmpty()) {
        notice_->setText(error);
        return;
    }
    QDialog::accept();
}

} // namespace mirast::desktop
