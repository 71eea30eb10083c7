#pragma once

#include <QFrame>

class QLabel;

namespace mirast::desktop {

// The kept notices, all of them, opened by a click on their count: unlike the
// count's tooltip it stays while the user reads it, until Escape or a click
// elsewhere, which goes on to what it was aimed at but does not count as the
// user moving on from what is kept.
class KeptNoticesList : public QFrame {
    Q_OBJECT
public:
    explicit KeptNoticesList(QWidget* parent);

    // Rich text, one paragraph a notice.
    void setList(const QString& html);
    QString list() const;
    // Opens above `anchor`, inside the screen it is on.
    void openAbove(const QWidget& anchor);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* text_;
};

} // namespace mirast::desktop
