#pragma once

#include <QObject>

class QAbstractButton;

namespace mirast::desktop {

// Tells a button's clicks with the second click of a double click left out:
// the system's double-click time says that both belong to one request, so a
// button whose meaning changes with its first click (connect, then cancel)
// is not turned back by the second.
class SingleClicks : public QObject {
    Q_OBJECT
public:
    explicit SingleClicks(QAbstractButton* button);

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool secondOfDouble_ = false;
};

} // namespace mirast::desktop
