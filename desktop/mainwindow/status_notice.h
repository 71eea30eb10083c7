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

// The window's notices in its status bar. A plain notice goes after 8 s. A
// failure of something the user started, or of the acquisition or the
// recording, is shown in the error colour and stays until another failure or
// the user's next click or key press, so that it cannot go by unseen while
// the user looks elsewhere; one too long for the bar takes more lines. Input
// inside a dialog that was open when the failure came does not count: the
// user typing there has not seen the bar behind it. A
// plain notice that comes meanwhile (a device waited for or connected again)
// is shown beside it for its 8 s instead, in the room the failure leaves.
class StatusNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 8000;

    explicit StatusNotice(QStatusBar* bar);

    // A blank text clears the status bar, or the notice beside a failure.
    void show(const QString& text);
    void showFailure(const QString& text);
    // A failure that a later success answered goes, when it is the one shown.
    void withdrawFailure(const QString& text);
    bool failureShown() const { return failure_; }
    // A permanent widget of the bar that steps aside while a failure needs
    // its room to be read whole.
    void setYielding(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showBeside(const QString& text);
    void endFailure();
    void makeRoom();
    QRect messageRect() const;
    void fitLines();
    void paintFailure();
    void setFailureTone(bool failure);
    void watchUser(bool watch);
    bool insideEarlierDialog(QObject* receiver) const;

    QStatusBar* bar_;
    QLabel* beside_;
    QTimer* besideTimer_;
    // The notice beside the failure as given; the label may show it shortened.
    QString besideText_;
    QWidget* yielding_ = nullptr;
    // The dialogs open when the failure came.
    QList<QPointer<QWidget>> earlierDialogs_;
    bool failure_ = false;
    bool watching_ = false;
};

} // namespace mirast::desktop
