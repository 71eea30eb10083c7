#include "desktop/panels/numeric_deck.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/numeric_card_parts.h"
#include "desktop/panels/numeric_reading_format.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>

namespace mirast::desktop {

namespace {

constexpr std::uint32_t kOutsideRangeFlag = 8;
const char* const kAlarmColor = "#bf2026";

// In a fixed-pitch font whose digits all take one advance, every reading of
// one shape measures alike.
bool tabularDigits(const QFont& font)
{
    static std::map<std::pair<int, int>, bool> known;
    const auto key = std::make_pair(font.pixelSize(), static_cast<int>(font.weight()));
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    const QFontMetrics metrics(font);
    bool tabular = QFontInfo(font).fixedPitch();
    for (char digit = '1'; digit <= '9' && tabular; ++digit)
        tabular = metrics.horizontalAdvance(QLatin1Char(digit)) == metrics.horizontalAdvance(QLatin1Char('0'));
    return known[key] = tabular;
}

// The reading with its digits made alike, when they measure alike.
QString readingShape(const QString& text, bool tabular)
{
    if (!tabular)
        return text;
    QString shape = text;
    for (QChar& c : shape)
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            c = QLatin1Char('0');
    return shape;
}

// What a reading takes across in one font size: its text, the room kept for
// it, its unit and its sign.
struct ReadingWidths {
    QFont font;
    int text = 0;
    int reserved = 0;
    int unit = 0;
    int sign = 0;
};

ReadingWidths measureReading(QFont font, int pixels, const QStringList& lines, const QString& pattern,
                             const QString& unit)
{
    font.setPixelSize(pixels);
    ReadingWidths widths;
    widths.font = font;
    const QFontMetrics metrics(font);
    for (const QString& line : lines) widths.text = std::max(widths.text, metrics.horizontalAdvance(line));
    // A number never outgrows its template, but a word does: "无效" beside
    // no decimals, or "Invalid" beside three, was cut to its last letters.
    widths.reserved = std::max(metrics.horizontalAdvance(pattern), widths.text);
    QFont unitFont = font;
    unitFont.setPixelSize(std::min(pixels, 16));
    widths.unit = QFontMetrics(unitFont).horizontalAdvance(unit);
    widths.sign = metrics.horizontalAdvance(QStringLiteral("−"));
    return widths;
}

void placeReading(NumericDeck::Card& card, const ReadingWidths& widths, int height)
{
    QFont unitFont = widths.font;
    unitFont.setPixelSize(std::min(widths.font.pixelSize(), 16));
    card.signLabel->setFont(widths.font);
    card.valueLabel->setFont(widths.font);
    card.unitLabel->setFont(unitFont);
    const int e = widths.reserved;
    const int g = widths.sign;
    card.valueBox->setFixedSize(e + g + 6, height + 2);
    card.valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.valueLabel->setGeometry(g + 6, 0, e, height + 2);
    card.signLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.signLabel->setGeometry(e - widths.text, 0, g + 2, height + 2);
    card.signLabel->raise();
    card.unitLabel->setFixedWidth(widths.unit);
}

// A card reads a channel only while it has readings and no fault.
bool readable(const ChannelSnapshot* channel)
{
    return channel != nullptr && hasReadings(*channel) && channel->status.empty();
}

// The current value's out-of-range flag, which a live-value card shows.
bool liveOutOfRange(const ChannelSnapshot* channel)
{
    return readable(channel) && (channel->flags & kOutsideRangeFlag) != 0;
}

// The readings of a channel snapshot without its plot points, which a card never shows.
ChannelSnapshot readingsOf(const ChannelSnapshot& channel)
{
    ChannelSnapshot values;
    values.sampleCount = channel.sampleCount;
    values.value = channel.value;
    values.min = channel.min;
    values.max = channel.max;
    values.mean = channel.mean;
    values.rms = channel.rms;
    values.flags = channel.flags;
    values.raw = channel.raw;
    values.overallMin = channel.overallMin;
    values.overallMax = channel.overallMax;
    values.std = channel.std;
    values.time = channel.time;
    values.outsideRange = channel.outsideRange;
    return values;
}

bool isStatisticsType(int type)
{
    return type >= 1 && type <= 6;
}

QString unitText(int type, const ChannelDescriptor* descriptor)
{
    if (type == 10 || type == 11) return QStringLiteral("raw");
    if (type == 9) return QStringLiteral("s");
    if (descriptor == nullptr) return QString();
    return descriptor->scale.valid ? QString::fromStdString(descriptor->sensor.unit) : QStringLiteral("count");
}

QString activityStyle(bool live)
{
    if (live) return isDarkTheme() ? QStringLiteral("color:#22c55e;font-size:11px;") : QStringLiteral("color:#218665;font-size:11px;");
    return isDarkTheme() ? QStringLiteral("color:#8b93a1;font-size:11px;") : QStringLiteral("color:#738197;font-size:11px;");
}

} // namespace

QString NumericDeck::cardChannelId(const Card& card) const
{
    return card.channel.isEmpty() ? QString::fromStdString(selectionId_) : card.channel;
}

std::size_t NumericDeck::descriptorIndex(const std::string& channelId) const
{
    for (std::size_t i = 0; i < visibleChannels_.size(); ++i)
        if (visibleChannels_[i].id == channelId) return i;
    return visibleChannels_.size();
}

QColor NumericDeck::channelColor(const std::string& channelId, std::size_t index) const
{
    const auto found = curveColors_.find(channelId);
    return found != curveColors_.end() ? found->second : paletteColor(index);
}

// The out-of-range rule refreshes a live-value card at once, and the other
// cards of its channel refresh with it. Every card refreshes at the multiples
// of its interval on one clock, so the cards of one interval refresh at the
// same updates, and a card of a longer interval with them: cards side by side
// read the same moment, and a maximum never reads below the live value.
void NumericDeck::refreshCards(const EngineSnapshot& snapshot)
{
    const std::int64_t now = clockMs_ ? clockMs_() : clock_.elapsed();
    std::set<std::string> atOnce;
    for (const Card& card : cards_) {
        const std::string id = cardChannelId(card).toStdString();
        if (card.type == 0 && card.alarmShown != liveOutOfRange(snapshot.channel(id))) atOnce.insert(id);
    }
    for (Card& card : cards_) refreshCard(card, snapshot, now, atOnce.contains(cardChannelId(card).toStdString()));
}

void NumericDeck::refreshCard(Card& card, const EngineSnapshot& snapshot, std::int64_t now, bool atOnce)
{
    const std::string id = cardChannelId(card).toStdString();
    const std::size_t position = descriptorIndex(id);
    const ChannelDescriptor* descriptor = position < visibleChannels_.size() ? &visibleChannels_[position] : nullptr;
    const ChannelSnapshot* channel = snapshot.channel(id);
    updateActivity(card, snapshot, channel, descriptor);
    if (now < card.nextUpdateMs && !atOnce) return;
    card.nextUpdateMs = (now / card.intervalMs + 1) * card.intervalMs;

    QString caption = (descriptor != nullptr ? dataText(descriptor->name) : uiText("通道不可用")) +
                      QStringLiteral(" · ") + types().value(card.type);
    if (card.type == 7 || card.type == 8) caption += replay_ ? uiText(" · 整段记录") : uiText(" · 本次采集");
    caption += uiText(" · %1秒").arg(intervalSecondsText(card.intervalMs));
    card.captionLabel->setFullText(caption);
    updateCaptionColor(card, id, position);
    card.unitLabel->setText(unitText(card.type, descriptor));
    // A card that found nothing to read does not wait its whole interval for
    // the next look: a 60 s card would otherwise stay blank for the first
    // minute of an acquisition while samples arrive.
    if (!showReading(card, channel, descriptor, card.type == 0 && liveOutOfRange(channel)))
        card.nextUpdateMs = 0;
}

void NumericDeck::updateActivity(Card& card, const EngineSnapshot& snapshot, const ChannelSnapshot* channel,
                                 const ChannelDescriptor* descriptor)
{
    if (card.activityLabel == nullptr) return;
    const bool failed = descriptor != nullptr ? snapshot.errorConcerns(*descriptor) : !snapshot.error.empty();
    if (failed || (channel != nullptr && !channel->status.empty())) {
        card.activityLabel->setText(uiText("● 采集异常"));
        setStyleIfChanged(card.activityLabel, isDarkTheme() ? QStringLiteral("color:#f87171;font-size:11px;")
                                                            : QStringLiteral("color:#bf2026;font-size:11px;"));
        return;
    }
    if (replay_)
        card.activityLabel->setText(uiText("记录快照"));
    else if (snapshot.running)
        card.activityLabel->setText(descriptor != nullptr && descriptor->simulated ? uiText("↗ 模拟采集中") : uiText("↗ 采集中"));
    else
        card.activityLabel->setText(uiText("● 采集停止"));
    setStyleIfChanged(card.activityLabel, activityStyle(snapshot.running && !replay_));
}

bool NumericDeck::showReading(Card& card, const ChannelSnapshot* channel, const ChannelDescriptor* descriptor,
                              bool outOfRange)
{
    const bool available = readable(channel);
    ChannelSnapshot values = available ? readingsOf(*channel) : ChannelSnapshot{};
    bool windowEmpty = false;
    if (available && isStatisticsType(card.type) && statisticsProvider) {
        WindowStatistics window;
        try {
            window = statisticsProvider(channel->id, card.intervalMs / 1000.0);
        } catch (const std::exception&) {
            window = WindowStatistics{}; // a window the provider cannot give is shown as empty
        }
        values.min = window.min;
        values.max = window.max;
        values.mean = window.mean;
        values.rms = window.rms;
        values.std = window.std;
        outOfRange = window.flags != 0;
        windowEmpty = window.count == 0;
    } else if (available && (card.type == 7 || card.type == 8)) {
        outOfRange = channel->outsideRange;
    }

    if (outOfRange != card.alarmShown) {
        card.alarmShown = outOfRange;
        const std::string id = cardChannelId(card).toStdString();
        const QString color = outOfRange ? QString::fromLatin1(kAlarmColor) : colorText(channelColor(id, descriptorIndex(id)));
        const QString style = QStringLiteral("color:%1;").arg(color);
        for (QLabel* label : {card.signLabel, card.valueLabel, card.unitLabel}) setStyleIfChanged(label, style);
    }
    const QString status = channel != nullptr ? localize(QString::fromStdString(channel->status)) : QString();
    card.frame->setToolTip(outOfRange ? uiText("⚠ 超量程") : plainToolTip(status));

    if (!available) {
        card.signLabel->setText(QStringLiteral(" "));
        card.valueLabel->setText(channel != nullptr && !channel->status.empty() ? uiText("无效") : QStringLiteral("—"));
        card.valueLabel->setToolTip(plainToolTip(status));
        fitReading(card);
        return false;
    }
    const double v = valueFor(values, card.type);
    if (windowEmpty || !std::isfinite(v)) {
        card.signLabel->setText(QStringLiteral(" "));
        card.valueLabel->setText(windowEmpty ? QStringLiteral("—") : uiText("无效"));
        fitReading(card);
        return !windowEmpty;
    }
    QString sign = std::signbit(v) ? QStringLiteral("−") : QStringLiteral(" ");
    QString text;
    if (card.type == 9) {
        text = acquisitionTimeText(v);
        if (text == QStringLiteral("—")) sign = QStringLiteral(" ");
    } else if (card.type <= 8) {
        text = magnitude(v, card.decimals);
    } else {
        sign = QStringLiteral(" ");
        const auto raw = descriptor == nullptr || descriptor->calculated ? std::nullopt : rawCodeText(v, card.type == 11);
        text = raw ? *raw : uiText("不适用");
    }
    card.signLabel->setText(sign);
    card.valueLabel->setText(text);
    fitReading(card);
    QString tip = text;
    tip.remove(QLatin1Char('\n'));
    card.valueLabel->setToolTip(outOfRange ? uiText("⚠ 超量程") + QLatin1Char('\n') + tip : tip);
    return true;
}

void NumericDeck::fitReading(Card& card)
{
    if (card.frame == nullptr) return;
    const bool raw = card.type == 10 || card.type == 11;
    const int largest = raw ? 14 : card.type == 9 ? 20 : precisionTheme() ? 34 : 28;
    const QString text = card.valueLabel->text();
    if (card.type <= 8) {
        bool number = false;
        const double parsed = text.toDouble(&number);
        if (number && parsed >= 1.0)
            card.widestDigits = std::max(card.widestDigits, static_cast<int>(std::floor(std::log10(parsed))) + 1);
    }
    static const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont font = fixed;
    font.setPixelSize(largest);
    font.setWeight(card.alarmShown ? QFont::Bold : QFont::Medium);
    // The card's planned width, not the frame's: while it slides to its place
    // the frame passes through widths it will not keep.
    const int room = card.targetGeometry.isValid() ? card.targetGeometry.width() : card.frame->width();
    // Fitting is pure in these inputs; the live refresh asks for it on every
    // tick, and a new value of the same shape needs no new fit.
    const QString inputs = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|")
                               .arg(card.type)
                               .arg(largest)
                               .arg(card.alarmShown)
                               .arg(card.decimals)
                               .arg(card.widestDigits)
                               .arg(card.frame->layout()->contentsMargins().bottom())
                               .arg(room) +
                           card.unitLabel->text() + QLatin1Char('|') + readingShape(text, tabularDigits(font));
    if (inputs == card.fittedFor) return;
    card.fittedFor = inputs;

    const QStringList lines = text.split(QLatin1Char('\n'));
    QString pattern;
    if (card.type <= 8) {
        pattern = QString(card.widestDigits, QLatin1Char('8'));
        if (card.decimals > 0) pattern += QLatin1Char('.') + QString(card.decimals, QLatin1Char('8'));
    }
    const QMargins margins = card.frame->layout()->contentsMargins();
    const auto needed = [&](const ReadingWidths& widths) {
        return margins.left() + margins.right() + widths.reserved + widths.unit + widths.sign + 30;
    };
    // The card may be made as narrow as its reading in the smallest font; in
    // a wider card the reading takes the largest font that fits, so that four
    // cards share a row of a laptop's screen without cutting a digit.
    const int smallest = std::max(12, largest * 3 / 4);
    ReadingWidths widths = measureReading(font, smallest, lines, pattern, card.unitLabel->text());
    card.frame->setMinimumWidth(needed(widths));
    for (int pixels = largest; pixels > smallest; --pixels) {
        const ReadingWidths larger = measureReading(font, pixels, lines, pattern, card.unitLabel->text());
        if (needed(larger) <= room) {
            widths = larger;
            break;
        }
    }

    // The card keeps the height of its largest reading: a width that changes
    // the font never changes the rows' height, nor with it the page's scroll bar.
    placeReading(card, widths, QFontMetrics(font).lineSpacing() * std::max<int>(1, static_cast<int>(lines.size())));
}

void NumericDeck::updateCaptionColor(Card& card, const std::string& channelId, std::size_t index)
{
    if (card.captionLabel == nullptr) return;
    const bool dark = isDarkTheme();
    const QString muted = dark ? QStringLiteral("#8b93a1") : QStringLiteral("#687381");
    const bool visible = index < visibleChannels_.size();
    const QString reading = visible ? colorText(channelColor(channelId, index)) : muted;
    const bool precision = precisionTheme();
    const QString caption = precision ? (dark ? QStringLiteral("#a1a9b8") : QStringLiteral("#738197")) : reading;
    setStyleIfChanged(card.captionLabel,
                      QStringLiteral("color:%1;%2").arg(caption, precision ? QStringLiteral("font-size:12px;") : QString()));
    if (card.alarmShown) return;
    const QString style = QStringLiteral("color:%1;").arg(reading);
    setStyleIfChanged(card.signLabel, style);
    setStyleIfChanged(card.valueLabel, style);
}

void NumericDeck::setCurveColors(const std::map<std::string, QColor>& colors)
{
    if (colors == curveColors_) return;
    curveColors_ = colors;
    for (Card& card : cards_) {
        const std::string id = cardChannelId(card).toStdString();
        updateCaptionColor(card, id, descriptorIndex(id));
    }
}

void NumericDeck::applyTheme()
{
    const UiTheme theme = currentTheme();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        Card& card = cards_[i];
        if (card.frame == nullptr) continue;
        const int n = static_cast<int>(i);
        card.frame->setStyleSheet(dragging_ && i == dragIndex_ ? draggingCardStyleSheet(n, theme) : numericCardStyleSheet(n, theme));
        const std::string id = cardChannelId(card).toStdString();
        updateCaptionColor(card, id, descriptorIndex(id));
        if (card.activityLabel != nullptr) card.activityLabel->setStyleSheet(activityStyle(lastRunning_ && !replay_));
        card.frame->update();
    }
    dropPlaceholder_->update();
    update();
}

void NumericCaption::setFullText(const QString& text)
{
    if (text == fullText_ && !text.isEmpty()) return;
    fullText_ = text;
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    refresh();
}

void NumericCaption::refresh()
{
    const int width = contentsRect().width() - trailingRoom_;
    setText(isVisible() && width >= 1 ? fontMetrics().elidedText(fullText_, Qt::ElideRight, width) : fullText_);
}

void NumericCaption::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void NumericCaption::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    refresh();
}

void NumericCaption::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) refresh();
}

} // namespace mirast::desktop
