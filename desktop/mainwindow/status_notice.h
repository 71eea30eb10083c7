#pragma once

#include <QObject>
#include <QString>

class QStatusBar;

namespace mirast::desktop {

// The window's notices in its status bar. A plain notice goes after 8 s. A
// failure of something the user started is shown in the error colour and
// stays until the next notice or the user's next click or key press, so that
// it cannot go by unseen while the user looks elsewhere.
class StatusNotice : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 8000;

    explicit StatusNotice(QStatusBar* bar);

    // A blank text clears the status bar.
    void show(const QString& text);
    void showFailure(const QString& text);
    bool failureShown() const { return failure_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFailureTone(bool failure);
    void watchUser(bool watch);

    QStatusBar* bar_;
    bool failure_ = false;
    bool watching_ = false;
};

} // namespace mirast::desktop
