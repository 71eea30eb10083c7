#pragma once

#include <QObject>

class QWidget;

namespace mirast::desktop {

// Application-wide filter: spin boxes inside the main window get their text
// indented like the window's other fields. Spin boxes of other windows are
// left alone.
class SpinEditorSpacing : public QObject {
    Q_OBJECT
public:
    explicit SpinEditorSpacing(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* root_ = nullptr;
};

} // namespace mirast::desktop
