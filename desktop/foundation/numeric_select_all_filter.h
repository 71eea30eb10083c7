#pragma once

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>

class QApplication;

namespace mirast::desktop {

// Application-wide: the click that puts the focus into an editable numeric
// field selects its whole text, so that typing replaces the value.
class NumericSelectAllFilter : public QObject {
    Q_OBJECT
public:
    explicit NumericSelectAllFilter(QApplication* app);

    void onFocusChanged(QWidget* now);
    void bindLineEdit(QLineEdit* edit);
    void clearPending();

    QLineEdit* targetEdit() const { return targetEdit_; }
    QAbstractSpinBox* targetSpinBox() const { return targetSpinBox_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm(QLineEdit* edit, QAbstractSpinBox* spinBox);
    void release();

    QPointer<QLineEdit> targetEdit_;
    QPointer<QAbstractSpinBox> targetSpinBox_;
    QPoint pressPos_;
    bool pressed_ = false;
    bool dragged_ = false;
};

} // namespace mirast::desktop
