#pragma once

#include "core/channel_descriptor.h"
#include "core/window_statistics.h"
#include "engine/engine_snapshot.h"

#include <QColor>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QPropertyAnimation;
class QTableWidget;

namespace mirast::desktop {

class CardGrip;
class DisplaySettingsButton;
class NumericCaption;

// The deck of numeric readout cards of the live or the replay page. Each card
// shows one display type of one channel (or of the selected channel) at its
// own interval, decimals and preferred size; the cards flow in rows, move by
// dragging and resize by their corner grip.
class NumericDeck : public QWidget {
    Q_OBJECT

public:
    struct Card {
        QString channel; // empty: follow the selected channel
        int type = 0;
        int intervalMs = 100;
        int decimals = 3;
        QLabel* signLabel = nullptr;
        QLabel* valueLabel = nullptr;
        QLabel* unitLabel = nullptr;
        NumericCaption* captionLabel = nullptr;
        QLabel* activityLabel = nullptr;
        std::int64_t nextUpdateMs = 0;
        int width = 280;
        int height = 100;
        QFrame* frame = nullptr;
        QWidget* valueBox = nullptr;
        DisplaySettingsButton* editButton = nullptr;
        CardGrip* grip = nullptr;
        QPointer<QPropertyAnimation> animation;
        QRect targetGeometry;
        bool alarmShown = false;
        int widestDigits = 1;
        QString fittedFor; // what the reading was last fitted to; empty = never
    };

    // The places of the cards in one order, and the height they take.
    struct Layout {
        std::vector<QRect> rects;
        int height = 0;
    };

    using StatisticsProvider = std::function<WindowStatistics(const std::string& channelId, double seconds)>;

    static constexpr int kTypeCount = 12;
    static constexpr int kMaxCards = 8;

    NumericDeck(QWidget* parent, bool replay);
    ~NumericDeck() override;

    static QStringList types();
    static double valueFor(const ChannelSnapshot& snapshot, int type);
    static QString magnitude(double value, int decimals);

    void resetConfiguration();
    QJsonObject configuration() const;
    bool restoreConfiguration(const QJsonObject& json);
    void save();
    // The user's own change (a formula, a filter, a device chosen) brings
    // this channel set: on reaching it the deck stores what it shows there.
    // A set that comes otherwise (a device lost, a late scan) is shown but
    // stores nothing, so that what the user stored for it stays.
    void expectUserChannelSet(const std::vector<ChannelDescriptor>& channels);
    void updateSnapshot(const EngineSnapshot& snapshot, const std::vector<ChannelDescriptor>& channels,
                        const std::string& selectedId, bool force);
    // The clock the cards' intervals run on, in milliseconds; the deck's own
    // elapsed time unless given.
    void setClock(std::function<std::int64_t()> milliseconds) { clockMs_ = std::move(milliseconds); }
    void setCurveColors(const std::map<std::string, QColor>& colors);
    void applyTheme();
    void setLayoutLocked(bool locked);
    // Runs the modal card editor; applying replaces, saves and announces the cards.
    void edit();

    const std::vector<Card>& cards() const { return cards_; }
    const QString& layoutKey() const { return layoutKey_; }
    int preferredHeight() const { return preferredHeight_; }
    bool isReplay() const { return replay_; }
    // One row of cards that shrink to share the deck's width, down to the
    // narrowest a user can make a card or the width their readings need, for
    // a host of one row's height; cards too many for that wrap into as few
    // rows as hold them, each row as full as the others and shared alike.
    void setSingleRow(bool singleRow);
    bool singleRow() const { return singleRow_; }
    // The width a scroll bar of the page around the deck takes while shown:
    // the rows are planned as if it were not there, the cards giving up that
    // bit of their width, so that the bar coming and going never moves a card
    // to another row.
    void setScrollBarAllowance(int width);
    bool layoutLocked() const { return layoutLocked_; }

    Layout computeLayout(const std::vector<std::size_t>& order, int availableWidth) const;
    // The width of each position's card (0 without a frame) in `order`, and
    // the positions that begin a row even where the row before has room left.
    struct CardWidths {
        std::vector<int> widths;
        std::vector<bool> rowStarts;
    };
    CardWidths cardWidths(const std::vector<std::size_t>& order, int availableWidth) const;
    std::vector<std::size_t> previewOrder(std::size_t from, std::size_t to) const;
    std::size_t targetDropIndexFor(const QPoint& centre, int availableWidth) const;
    void resizeCard(std::size_t index, QSize size);

    QSize sizeHint() const override;

    StatisticsProvider statisticsProvider;

signals:
    void preferredHeightChanged(int height);
    void configurationEdited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // ---- Cards and configuration (numeric_deck.cpp) ----
    void rebuild();
    void retireFrames();
    void releaseRetiredFrames();
    void buildCard(std::size_t index);
    void buildCardReading(Card& card, std::size_t index);
    void buildCardChrome(Card& card, std::size_t index);
    bool precisionTheme() const;
    void followChannelSet(const std::vector<ChannelDescriptor>& channels, const std::string& selectedId,
                          const EngineSnapshot& snapshot, bool force);
    void followLayoutKey(const std::vector<ChannelDescriptor>& channels);
    // Shows the arrangement for the key just reached; stores it only for a
    // channel set the user's own change brought.
    void enterLayoutKey(bool userMade);
    // The cards of a configuration, or nothing when it is refused as a whole.
    std::optional<std::vector<Card>> readConfiguration(const QJsonObject& json) const;
    // The cards on screen without those of channels that are gone.
    std::vector<Card> carriedCards() const;
    void showCards(std::vector<Card> cards);
    void store();
    std::int64_t nextArrangementStamp();

    // ---- Readings (numeric_deck_readings.cpp) ----
    void refreshCards(const EngineSnapshot& snapshot);
    // `atOnce`: refreshed now whatever its interval, with the other cards of its channel.
    void refreshCard(Card& card, const EngineSnapshot& snapshot, std::int64_t now, bool atOnce);
    void updateActivity(Card& card, const EngineSnapshot& snapshot, const ChannelSnapshot* channel,
                        const ChannelDescriptor* descriptor);
    // False when the card has nothing to read yet: no samples, no channel or an empty window.
    bool showReading(Card& card, const ChannelSnapshot* channel, const ChannelDescriptor* descriptor,
                     bool outOfRange);
    std::size_t descriptorIndex(const std::string& channelId) const;
    QColor channelColor(const std::string& channelId, std::size_t index) const;
    QString cardChannelId(const Card& card) const;

public:
    void fitReading(Card& card);
    void updateCaptionColor(Card& card, const std::string& channelId, std::size_t index);

private:
    // ---- Layout, drag, resize and animation (numeric_deck_layout.cpp) ----
    void arrange(bool animate);
    // Arranges the cards unless nothing their places follow has changed
    // since they were last arranged: the live refresh comes many times a
    // second, and on most of its ticks only the readings change.
    void arrangeIfMoved();
    std::vector<int> placementInputs() const;
    void animateCardTo(Card& card, const QRect& target, bool animate);
    void positionCardChrome(Card& card);
    void stopAnimations();
    void cancelDrag(bool rearrange);
    void reindexCards();
    void updateCardCursors();
    void scheduleArrange();
    bool pressCard(QFrame* frame, std::size_t index, QMouseEvent* event);
    bool moveCard(QFrame* frame, std::size_t index, QMouseEvent* event);
    bool releaseCard(QFrame* frame, std::size_t index);
    void startDrag(QFrame* frame, std::size_t index);
    std::size_t cardIndexOf(const QObject* frame) const;

    // ---- Edit dialog (numeric_deck_edit.cpp) ----
    void addEditorRow(QTableWidget& table, const Card& card) const;
    std::vector<Card> editedCards(const QTableWidget& table) const;
    void applyEdit(std::vector<Card> edited, const QString& editedKey);
    QString editorHint() const;

    std::vector<Card> cards_;
    std::map<std::string, QColor> curveColors_;
    std::vector<ChannelDescriptor> visibleChannels_;
    std::vector<std::string> hiddenChannelIds_;
    std::string selectionId_;
    QString layoutKey_;
    // The key of the channel set the user's own change is bringing; empty
    // when none is on its way.
    QString userKey_;
    // When the user last arranged the cards on screen, in the order of the
    // stamps stored with every arrangement; 0 for cards never arranged.
    std::int64_t arrangedAt_ = 0;
    std::int64_t latestStampSeen_ = 0;
    int preferredHeight_ = 100;
    bool arranging_ = false;
    bool layoutLocked_ = false;
    bool arrangePending_ = false;
    std::vector<int> arrangedFor_; // the placement inputs of the last arrangement
    QElapsedTimer clock_;
    std::function<std::int64_t()> clockMs_;
    bool lastRunning_ = false;
    bool lastHeldSamples_ = false;
    bool replay_ = false;
    bool singleRow_ = false;
    int scrollBarAllowance_ = 0;
    QWidget* dropPlaceholder_ = nullptr;
    QPointer<QFrame> pressedCard_;
    QPoint pressGlobalPos_;
    QPoint pressCardPos_;
    std::size_t dragIndex_ = 0;
    std::size_t targetIndex_ = 0;
    bool dragging_ = false;
    // Frames of replaced cards wait here while an editor is open: one of
    // their gear buttons may still be inside its click.
    std::vector<QPointer<QFrame>> retiredFrames_;
    int editDepth_ = 0;
};

} // namespace mirast::desktop
