/*
 * Keeps the numeric cards of a deck: it builds their widgets, turns their settings into JSON and
 * back, and chooses which arrangement to show when the channel set changes. Each updateSnapshot()
 * first sorts the channels into visible and hidden ones, because reading or carrying over cards
 * checks them against those lists. Outside replay, a hash of the channel ids then names the
 * settings entry to follow, and a stamp from a rising counter decides between the stored cards and
 * those on screen. Replacing cards_ has to be followed by rebuild(), which makes the frames for
 * the new ones.
 */
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/numeric_card_parts.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

namespace {

// Sets only the six stored settings. Widget pointers, due time and fitting state keep their
// defaults, so a card made from one on screen shares no widgets with it.
NumericDeck::Card freshCard(QString channel, int type, int intervalMs, int decimals, int width, int height)
{
    NumericDeck::Card card;
    card.channel = std::move(channel);
    card.type = type;
    card.intervalMs = intervalMs;
    card.decimals = decimals;
    card.width = width;
    card.height = height;
    return card;
}

std::vector<NumericDeck::Card> defaultCards()
{
    std::vector<NumericDeck::Card> cards;
    // The types are positions in types(): live value, maximum and RMS. The empty channel makes all
    // three follow the selection.
    for (int type : {0, 5, 2}) cards.push_back(freshCard(QString(), type, 100, 3, 280, 100));
    return cards;
}

// Leaves out the arrangement stamp, which store() adds, so that enterLayoutKey() can compare two
// results to recognise untouched default cards.
QJsonObject configurationOf(const std::vector<NumericDeck::Card>& cards)
{
    QJsonArray list;
    for (const NumericDeck::Card& card : cards) {
        list.append(QJsonObject{{QStringLiteral("channel"), card.channel},
                                {QStringLiteral("type"), card.type},
                                {QStringLiteral("intervalMs"), card.intervalMs},
                                {QStringLiteral("decimals"), card.decimals},
                                {QStringLiteral("width"), card.width},
                                {QStringLiteral("height"), card.height}});
    }
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("cards"), list}};
}

// Walks both lists in step, passing over device-calculated channels. With A and B visible, the
// channels A, X (calculated), B match, while A alone ends at i = 1 and does not. A new order or a
// changed name also counts as a difference.
bool sameVisibleList(const std::vector<ChannelDescriptor>& visible, const std::vector<ChannelDescriptor>& channels)
{
    std::size_t i = 0;
    for (const ChannelDescriptor& channel : channels) {
        if (channel.deviceCalculated) continue;
        if (i == visible.size() || visible[i].id != channel.id || visible[i].name != channel.name) return false;
        ++i;
    }
    return i == visible.size();
}

// The key depends on the ids and their order, hidden channels included, but not on names: renaming
// a channel keeps its arrangement.
QString layoutKeyFor(const std::vector<ChannelDescriptor>& channels)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ChannelDescriptor& channel : channels) {
        hash.addData(QByteArrayView(channel.id.data(), static_cast<qsizetype>(channel.id.size())));
        // The separator keeps the ids "a", "bc" apart from "ab", "c", which would otherwise hash
        // alike.
        hash.addData(QByteArrayView("\n", 1));
    }
    return QStringLiteral("numericLayouts/") + QString::fromLatin1(hash.result().toHex());
}

// Reads one card of a stored configuration; false when a value is out of range.
bool readCard(const QJsonObject& object, NumericDeck::Card& card)
{
    // The fallbacks for type, interval and decimals lie outside the accepted ranges, so a card
    // lacking one of them is refused. A missing width or height just becomes 280 or 100.
    card = freshCard(object.value(QStringLiteral("channel")).toString(), object.value(QStringLiteral("type")).toInt(-1),
                     object.value(QStringLiteral("intervalMs")).toInt(0),
                     object.value(QStringLiteral("decimals")).toInt(-1), object.value(QStringLiteral("width")).toInt(280),
                     object.value(QStringLiteral("height")).toInt(100));
    // The interval and decimals limits are those of the editor's spin boxes (0.1 to 60 s, 0 to 9);
    // widening one side alone would let the user save cards that are refused on reading.
    return card.type >= 0 && card.type < NumericDeck::kTypeCount && card.decimals >= 0 && card.decimals <= 9 &&
           card.intervalMs >= 100 && card.intervalMs <= 60000 && card.width >= 200 && card.width <= 1200 &&
           card.height >= 100 && card.height <= 400;
}

bool knownChannel(const std::vector<ChannelDescriptor>& visible, const std::string& id)
{
    return std::any_of(visible.begin(), visible.end(),
                       [&](const ChannelDescriptor& channel) { return channel.id == id; });
}

const QString kArrangedMember = QStringLiteral("arranged");
// Shares the prefix of the layout keys but cannot collide with one, since those end in 64 hex
// digits.
const QString kLastStampKey = QStringLiteral("numericLayouts/lastArranged");

// A stamp that is missing or no whole positive number counts as the oldest.
std::int64_t stampIn(const QVariant& value)
{
    bool ok = false;
    const qint64 stamp = value.toLongLong(&ok);
    return ok && stamp > 0 ? stamp : 0;
}

// JSON numbers are doubles, which hold whole numbers exactly only up to 2^53, about 9.007e15; the
// limit stays below that. A missing value, 1.5 or a negative number gives 0.
std::int64_t stampIn(const QJsonValue& value)
{
    const double stamp = value.toDouble(0);
    return std::isfinite(stamp) && stamp >= 1 && stamp < 9e15 && std::floor(stamp) == stamp
               ? static_cast<std::int64_t>(stamp)
               : 0;
}

} // namespace

NumericDeck::NumericDeck(QWidget* parent, bool replay) : QWidget(parent), replay_(replay)
{
    setObjectName(QStringLiteral("numericDeck"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    clock_.start();
    dropPlaceholder_ = new DropSlotWidget(this);
    dropPlaceholder_->setObjectName(QStringLiteral("numericDropPlaceholder"));
    // Mouse events pass through the placeholder to what lies beneath it.
    dropPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropPlaceholder_->hide();
    resetConfiguration();
}

// Retired frames have no parent, so destroying the deck's children does not reach them. The
// QPointer is null for a frame that is already gone.
NumericDeck::~NumericDeck()
{
    for (const QPointer<QFrame>& frame : retiredFrames_)
        if (frame) frame->deleteLater();
}

// The position in this list is the meaning of Card::type: the editor's combo box, valueFor() and
// the stored configurations all use it. Reordering entries would change what stored cards show,
// and the length has to stay equal to kTypeCount.
QStringList NumericDeck::types()
{
    return {uiText("实时值"),   uiText("平均值"),     QStringLiteral("RMS"),   QStringLiteral("AC RMS"),
            uiText("最小值"),   uiText("最大值"),     uiText("峰峰值"),        uiText("整段最大值"),
            uiText("整段最小值"), uiText("采集时间"), uiText("十六进制·原始值"), uiText("二进制·原始值")};
}

// Type 3, AC RMS, is the standard deviation, which equals the RMS once the mean is removed. Type 6
// is derived here: a maximum of 2.5 and a minimum of -1.5 give 4. Type 0 and unknown types fall
// through to the live value.
double NumericDeck::valueFor(const ChannelSnapshot& snapshot, int type)
{
    switch (type) {
    case 1: return snapshot.mean;
    case 2: return snapshot.rms;
    case 3: return snapshot.std;
    case 4: return snapshot.min;
    case 5: return snapshot.max;
    case 6: return snapshot.max - snapshot.min;
    case 7: return snapshot.overallMax;
    case 8: return snapshot.overallMin;
    case 9: return snapshot.time;
    case 10:
    case 11: return snapshot.raw;
    default: return snapshot.value;
    }
}

// Drops the sign, which has a label of its own on the card: -3.14159 with 3 decimals gives
// "3.142".
QString NumericDeck::magnitude(double value, int decimals)
{
    return QString::number(std::abs(value), 'f', decimals);
}

// Stamp 0 marks the cards as never arranged, so a readable stored arrangement wins over them.
// Nothing is written to the settings here.
void NumericDeck::resetConfiguration()
{
    cards_ = defaultCards();
    arrangedAt_ = 0;
    rebuild();
}

QJsonObject NumericDeck::configuration() const
{
    return configurationOf(cards_);
}

// A refused configuration leaves the cards on screen as they are. An accepted one is shown without
// a new stamp and without being stored.
bool NumericDeck::restoreConfiguration(const QJsonObject& json)
{
    std::optional<std::vector<Card>> restored = readConfiguration(json);
    if (!restored) return false;
    showCards(std::move(*restored));
    return true;
}

// One bad card refuses the whole configuration, except that cards of hidden channels are silently
// left out. The channel lists must be filled before: with both empty, a card bound to a channel is
// refused.
std::optional<std::vector<NumericDeck::Card>> NumericDeck::readConfiguration(const QJsonObject& json) const
{
    const QJsonArray list = json.value(QStringLiteral("cards")).toArray();
    if (json.value(QStringLiteral("version")).toInt(0) != 1 || list.isEmpty() || list.size() > kMaxCards)
        return std::nullopt;
    std::vector<Card> restored;
    for (const QJsonValue& element : list) {
        Card card;
        if (!readCard(element.toObject(), card)) return std::nullopt;
        const std::string id = card.channel.toStdString();
        // Tested before knownChannel(), because hidden channels are not in the visible list and
        // would otherwise refuse the whole configuration.
        if (std::find(hiddenChannelIds_.begin(), hiddenChannelIds_.end(), id) != hiddenChannelIds_.end()) continue;
        if (!card.channel.isEmpty() && !knownChannel(visibleChannels_, id)) return std::nullopt;
        restored.push_back(std::move(card));
    }
    if (restored.empty()) return std::nullopt;
    return restored;
}

// The old frames need not be reachable from cards_ any more: retireFrames() finds them among the
// deck's children.
void NumericDeck::showCards(std::vector<Card> cards)
{
    cards_ = std::move(cards);
    rebuild();
}

// For an arrangement the user has just made: the new stamp is drawn first so that store() writes
// it along with the cards.
void NumericDeck::save()
{
    arrangedAt_ = nextArrangementStamp();
    store();
}

// Writes the cards under the stamp they already have, so that enterLayoutKey() can file a carried
// copy without making it look newer than its source.
void NumericDeck::store()
{
    // The key is empty until the first live update, and stays so in a replay deck, which therefore
    // stores no arrangement.
    if (layoutKey_.isEmpty()) return;
    QJsonObject stored = configuration();
    if (arrangedAt_ > 0) stored.insert(kArrangedMember, static_cast<double>(arrangedAt_));
    QSettings settings;
    settings.setValue(layoutKey_, QJsonDocument(stored).toJson(QJsonDocument::Compact));
}

// A counter and not the wall clock: a clock set back would make the user's
// latest arrangement lose to an older one. The counter lives beside the
// arrangements, and the stamps this deck has seen keep it ahead of them
// should it be lost.
std::int64_t NumericDeck::nextArrangementStamp()
{
    QSettings settings;
    const std::int64_t last =
        std::max({stampIn(settings.value(kLastStampKey)), arrangedAt_, latestStampSeen_});
    // If the stored counter is lost and reads 0 while this deck holds stamp 7 and has seen 9, the
    // next stamp is 10.
    const std::int64_t next = last + 1;
    settings.setValue(kLastStampKey, static_cast<qint64>(next));
    latestStampSeen_ = next;
    return next;
}

// The cards are refreshed only after followLayoutKey(), which may have replaced them, so new cards
// get their readings in the same update. Arranging comes last for the same reason.
void NumericDeck::updateSnapshot(const EngineSnapshot& snapshot, const std::vector<ChannelDescriptor>& channels,
                                 const std::string& selectedId, bool force)
{
    followChannelSet(channels, selectedId, snapshot, force);
    if (!replay_) followLayoutKey(channels);
    refreshCards(snapshot);
    arrangeIfMoved();
}

void NumericDeck::followChannelSet(const std::vector<ChannelDescriptor>& channels, const std::string& selectedId,
                                   const EngineSnapshot& snapshot, bool force)
{
    const bool running = snapshot.running;
    // Samples cleared while stopped (a formula applied or deleted) blank every
    // card at once, not each at the end of its own interval.
    const bool heldSamples = std::any_of(snapshot.channels.begin(), snapshot.channels.end(),
                                         [](const ChannelSnapshot& channel) { return channel.sampleCount > 0; });
    // Has to be worked out before visibleChannels_ is refilled below, as it compares the previous
    // update's list with the new one.
    const bool sameList = sameVisibleList(visibleChannels_, channels);
    const bool selectionChanged = selectedId != selectionId_;
    // Cards that follow the selection now show another channel, so the digit width kept for the
    // previous one starts over.
    if (selectionChanged)
        for (Card& card : cards_)
            if (card.channel.isEmpty()) card.widestDigits = 1;
    visibleChannels_.clear();
    hiddenChannelIds_.clear();
    for (const ChannelDescriptor& channel : channels) {
        if (channel.deviceCalculated)
            hiddenChannelIds_.push_back(channel.id);
        else
            visibleChannels_.push_back(channel);
    }
    // Clearing the due time lets the refresh that follows in this update show the change without
    // waiting out intervals of up to a minute.
    if (force || selectionChanged || !sameList || running != lastRunning_ || heldSamples != lastHeldSamples_)
        for (Card& card : cards_) card.nextUpdateMs = 0;
    lastRunning_ = running;
    lastHeldSamples_ = heldSamples;
    selectionId_ = selectedId;
}

void NumericDeck::expectUserChannelSet(const std::vector<ChannelDescriptor>& channels)
{
    if (replay_) return;
    const QString key = layoutKeyFor(channels);
    // When the expected set is already on screen no key change will come, so the expectation is
    // dropped; left in place, it could mark a later, unrelated return to that set as the user's.
    userKey_ = key == layoutKey_ ? QString() : key;
}

void NumericDeck::followLayoutKey(const std::vector<ChannelDescriptor>& channels)
{
    const QString key = layoutKeyFor(channels);
    if (key == layoutKey_) return;
    const bool userMade = key == userKey_;
    // An expectation lasts for one key change only. If B was expected but C comes first, a later
    // arrival at B does not count as the user's change.
    userKey_.clear();
    // Set before the call, since enterLayoutKey() both reads and stores under layoutKey_.
    layoutKey_ = key;
    enterLayoutKey(userMade);
}

// The key follows the channel set, so adding, deleting or switching off a
// formula moves the deck to another key. The deck then shows whichever the
// user arranged last: what is stored under the new key, or the cards on
// screen without those of channels that are gone. A carried copy keeps the
// stamp of the arrangement it came from, so on a tie the stored one wins: it
// holds the cards of channels that came back. After the user's own change
// what is shown is stored under the new key, so that a restart shows it too;
// after a change the user did not make (a device lost) nothing is stored,
// and a restart shows what the user arranged for that set.
void NumericDeck::enterLayoutKey(bool userMade)
{
    QSettings settings;
    // Kept apart from storedCards so that an entry that exists but is refused can be told from no
    // entry at all.
    const bool stored = settings.contains(layoutKey_);
    const QJsonDocument document = QJsonDocument::fromJson(settings.value(layoutKey_).toByteArray());
    const QJsonObject object = document.object();
    std::optional<std::vector<Card>> storedCards =
        document.isObject() ? readConfiguration(object) : std::nullopt;
    const std::int64_t storedAt = stampIn(object.value(kArrangedMember));
    // Counts the stamp of a refused arrangement too, so that the next stamp still lands above it.
    latestStampSeen_ = std::max(latestStampSeen_, storedAt);
    std::vector<Card> carried = carriedCards();
    // With stamp 5 on screen, a stored 3 loses and a stored 5 wins. If no card on screen can be
    // carried over, the stored cards are shown whatever their stamp.
    if (storedCards && (carried.empty() || storedAt >= arrangedAt_)) {
        arrangedAt_ = storedAt;
        showCards(std::move(*storedCards));
        return;
    }
    if (carried.empty()) {
        resetConfiguration();
        return;
    }
    // Carrying over only drops cards, so an equal count means the same cards, and their frames can
    // stay.
    if (carried.size() != cards_.size()) showCards(std::move(carried));
    if (!userMade) return;
    // A refused configuration stays as it was stored, and cards never arranged need no entry.
    const bool neverArranged = arrangedAt_ == 0 && configuration() == configurationOf(defaultCards());
    // A readable entry lost the comparison above and is overwritten. With no entry, the cards are
    // written unless they are the untouched defaults.
    if (stored ? storedCards.has_value() : !neverArranged) store();
}

// Returns bare copies without widgets, so the caller can pass them to showCards(). Cards that
// follow the selection are kept whatever the channel set.
std::vector<NumericDeck::Card> NumericDeck::carriedCards() const
{
    std::vector<Card> kept;
    for (const Card& card : cards_) {
        if (card.channel.isEmpty() || knownChannel(visibleChannels_, card.channel.toStdString()))
            kept.push_back(freshCard(card.channel, card.type, card.intervalMs, card.decimals, card.width, card.height));
    }
    return kept;
}

bool NumericDeck::precisionTheme() const
{
    return property("precisionTheme").toBool();
}

// Drag and animations end first, while the frames they work on still exist. The new frames have no
// earlier place to move from, so they are arranged without animation.
void NumericDeck::rebuild()
{
    cancelDrag(false);
    stopAnimations();
    retireFrames();
    for (std::size_t i = 0; i < cards_.size(); ++i) buildCard(i);
    updateCardCursors();
    arrange(false);
}

// The old frames leave the deck's tree at once, so that nothing finds them by
// name, but are deleted only from the event loop: the gear whose click opened
// the editor that replaced them is still inside that click.
void NumericDeck::retireFrames()
{
    for (Card& card : cards_) card.animation = nullptr;
    for (QPropertyAnimation* animation : findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        delete animation;
    // QLabel is a QFrame too, so a search deeper than the direct children would tear the labels
    // out of the cards.
    for (QFrame* frame : findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        frame->removeEventFilter(this);
        frame->hide();
        frame->setParent(nullptr);
        // While the editor runs its own event loop, a deferred delete posted from that loop would
        // be carried out there, before the gear's click has returned. The frame waits for
        // releaseRetiredFrames() instead.
        if (editDepth_ > 0)
            retiredFrames_.emplace_back(frame);
        else
            frame->deleteLater();
    }
}

void NumericDeck::releaseRetiredFrames()
{
    for (const QPointer<QFrame>& frame : retiredFrames_)
        if (frame) frame->deleteLater();
    retiredFrames_.clear();
}

void NumericDeck::buildCard(std::size_t index)
{
    Card& card = cards_[index];
    card.nextUpdateMs = 0;
    card.animation = nullptr;
    card.targetGeometry = QRect();
    card.activityLabel = nullptr;
    card.alarmShown = false;
    // The labels are new, so the previous fit no longer holds for them.
    card.fittedFor.clear();
    const QString n = QString::number(index);
    card.frame = new QFrame(this);
    card.frame->installEventFilter(this);
    card.frame->setObjectName(QStringLiteral("numericCard_") + n);
    card.frame->setStyleSheet(numericCardStyleSheet(static_cast<int>(index), currentTheme()));
    buildCardReading(card, index);
    buildCardChrome(card, index);
    card.frame->show();
}

void NumericDeck::buildCardReading(Card& card, std::size_t index)
{
    const QString n = QString::number(index);
    auto* column = new QVBoxLayout(card.frame);
    // The deeper bottom margin of the precision theme leaves room for the activity label, which
    // buildCardChrome() adds outside this layout.
    column->setContentsMargins(12, 10, 12, precisionTheme() ? 28 : 10);
    column->setAlignment(Qt::AlignTop);
    column->setSpacing(6);
    card.captionLabel = new NumericCaption(card.frame);
    card.captionLabel->setFullText(types().value(card.type));
    // The ignored width hint, with the minimum width of 0 below, keeps a long caption from forcing
    // the card wider.
    card.captionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card.captionLabel->setTextFormat(Qt::PlainText);
    card.captionLabel->setWordWrap(false);
    card.captionLabel->setMinimumWidth(0);
    card.captionLabel->setTrailingRoom(20);
    card.captionLabel->setObjectName(QStringLiteral("numericCaption_") + n);
    column->addWidget(card.captionLabel);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    card.valueBox = new QWidget(card.frame);
    card.unitLabel = new QLabel(card.frame);
    card.unitLabel->setTextFormat(Qt::PlainText);
    card.unitLabel->setObjectName(QStringLiteral("numericUnit_") + n);
    row->addWidget(card.valueBox);
    row->addSpacing(12);
    row->addWidget(card.unitLabel);
    row->addStretch(1);
    card.signLabel = new QLabel(QStringLiteral(" "), card.valueBox);
    card.signLabel->setTextFormat(Qt::PlainText);
    card.signLabel->setObjectName(QStringLiteral("numericSign_") + n);
    card.valueLabel = new QLabel(QStringLiteral("—"), card.valueBox);
    card.valueLabel->setTextFormat(Qt::PlainText);
    // The first card's value goes by a name of its own, so a lookup of "numericValue_0" finds
    // nothing.
    card.valueLabel->setObjectName(index == 0 ? QStringLiteral("currentReading") : QStringLiteral("numericValue_") + n);
    column->addLayout(row);
}

void NumericDeck::buildCardChrome(Card& card, std::size_t index)
{
    const QString n = QString::number(index);
    if (precisionTheme()) {
        card.activityLabel = new QLabel(card.frame);
        card.activityLabel->setTextFormat(Qt::PlainText);
        card.activityLabel->setObjectName(QStringLiteral("numericActivity_") + n);
        card.activityLabel->setStyleSheet(isDarkTheme() ? QStringLiteral("color:#22c55e;font-size:11px;")
                                                        : QStringLiteral("color:#218665;font-size:11px;"));
        card.activityLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    card.editButton = new DisplaySettingsButton(card.frame);
    card.editButton->setObjectName(QStringLiteral("editNumeric_") + n);
    card.editButton->setToolTip(uiText("编辑数值显示"));
    card.editButton->setAccessibleName(uiText("编辑数值显示"));
    connect(card.editButton, &QPushButton::clicked, this, [this] { edit(); });

    card.grip = new CardGrip(card.frame);
    card.grip->setFixedSize(18, 18);
    card.grip->setCursor(Qt::SizeFDiagCursor);
    card.grip->setToolTip(uiText("拖动调整宽度和高度。接近其他数值框的尺寸时自动吸附。"));
    card.grip->setObjectName(QStringLiteral("numericResize_") + n);
    card.grip->setVisible(!layoutLocked_);
    card.grip->setEnabled(!layoutLocked_);
    // The callback holds the grip and not the card or its index, since cards_ can be replaced or
    // reordered while the grip lives. The index is looked up at each resize, and a frame no longer
    // in the deck is ignored.
    CardGrip* grip = card.grip;
    card.grip->onResize = [this, grip](QSize size) {
        const std::size_t at = cardIndexOf(grip->parentWidget());
        if (at < cards_.size()) resizeCard(at, size);
    };
}

// Returns cards_.size() when nothing matches. The null test keeps a null pointer from matching a
// card that has no frame yet.
std::size_t NumericDeck::cardIndexOf(const QObject* frame) const
{
    for (std::size_t i = 0; i < cards_.size(); ++i)
        if (frame != nullptr && cards_[i].frame == frame) return i;
    return cards_.size();
}

QSize NumericDeck::sizeHint() const
{
    return QSize(280, preferredHeight_);
}

} // namespace mirast::desktop
