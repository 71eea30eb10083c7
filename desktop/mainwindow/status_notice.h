#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QRect;
class QStatusBar;
class QTimer;

namespace mirast::desktop {

class KeptNoticesList;

// The window's notices in its status bar. A plain notice goes after 8 s.
// A failure of something the user started, or of the acquisition or the
// recording, and a note of what a change the user did not make did to the
// user's work, stay until the user's next click or key press, so that they
// cannot go by unseen while the user looks elsewhere. Input inside a dialog
// that was open when the latest came does not count: the user typing there
// has not seen the bar behind it.
// Those kept come together, each once, in the order they came: the bar shows
// the newest failure whole (a note only where no failure is kept), on as
// many lines as it takes up to a few, and "还有 N 条" beside it, whose
// tooltip holds them all, and a click on it opens them in a list that stays
// until closed. A plain notice that comes
// meanwhile (a device waited for or connected again) is shown beside them
// for its 8 s, in the room they leave.
class StatusNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 8000;
    // The most lines the bar's message takes; the rest of a longer one is in
    // the bar's tooltip.
    static constexpr int kMostLines = 5;

    explicit StatusNotice(QStatusBar* bar);

    // A blank text clears the status bar, or the notice beside those kept.
    void show(const QString& text);
    void showFailure(const QString& text);
    // A note kept until seen; `alarming` ones (a tare cleared, a backup not
    // written) share the error colour, the others the normal one. Neither
    // takes the bar from a failure.
    void showNote(const QString& text, bool alarming);
    // A failure that a later success answered goes.
    void withdrawFailure(const QString& text);
    // A failure still kept reads as `text` from now on, in its place; one
    // the user has seen stays gone.
    void retellFailure(const QString& told, const QString& text);
    // A plain notice that no longer holds goes, wherever it is shown.
    void withdrawNotice(const QString& text);
    bool failureShown() const { return failure_; }
    // A permanent widget of the bar that steps aside while a failure needs
    // its room to be read whole.
    void setYielding(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { note, alarmingNote, failure };
    struct Kept {
        QString text;
        Kind kind;
    };

    void keep(const QString& text, Kind kind);
    void showKept();
    void showBeside(const QString& text);
    void endFailure();
    void makeRoom();
    QRect messageRect() const;
    void fitLines();
    void paintKept();
    void setFailureTone(bool failure);
    void watchUser(bool watch);
    bool insideEarlierDialog(QObject* receiver) const;
    bool onMoreLabel(const QEvent* event) const;
    bool insideList(QObject* receiver) const;
    QString keptList() const;

    QStatusBar* bar_;
    QLabel* beside_;
    QLabel* more_;
    KeptNoticesList* list_;
    QTimer* besideTimer_;
    // The notice beside the failure as given; the label may show it shortened.
    QString besideText_;
    QWidget* yielding_ = nullptr;
    QList<Kept> kept_;
    // The dialogs open when the latest kept came.
    QList<QPointer<QWidget>> earlierDialogs_;
    bool failure_ = false;
    bool watching_ = false;
    // The press that closed the list is passed on to where it was aimed,
    // within the same turn of the event loop; it closed the list, nothing more.
    bool listClosing_ = false;
};

} // namespace mirast::desktop
