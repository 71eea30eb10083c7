/*
 * Watches focus changes and the mouse and key events of numeric fields to select a field's text
 * after its first plain click. A focus change arms one target, a line edit with or without its
 * spin box; a left release without a drag consumes that target and queues the selection. Typing, a
 * double click or losing the focus disarms it. Event filters stay installed on fields once met, so
 * each event is checked against the current target.
 */
#include "desktop/foundation/numeric_select_all_filter.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimer>

namespace mirast::desktop {

namespace {

// Set on a widget once this filter is installed, so that focusing the same field again does not
// install it again.
const char* const kInstalledProperty = "_mirastNumericSelectAllInstalled";

bool hasNumericValidator(const QLineEdit* edit)
{
    const QValidator* validator = edit->validator();
    return qobject_cast<const QDoubleValidator*>(validator) || qobject_cast<const QIntValidator*>(validator);
}

// Runs after the field's own press and release have placed the cursor.
void selectAllLater(QPointer<QLineEdit> edit, QPointer<QAbstractSpinBox> spinBox, bool spinBoxArmed)
{
    // The line edit is the timer's context, so the call is dropped if the edit is destroyed first.
    QTimer::singleShot(0, edit.data(), [edit, spinBox, spinBoxArmed] {
        if (!edit || edit->isReadOnly()) return;
        // The flag is kept apart from the pointer: a spin box destroyed meanwhile leaves a null
        // pointer, which must not be taken for a plain line edit.
        if (spinBoxArmed) {
            if (spinBox && spinBox->hasFocus() && !spinBox->isReadOnly()) spinBox->selectAll();
        } else if (edit->hasFocus()) {
            edit->selectAll();
        }
    });
}

} // namespace

NumericSelectAllFilter::NumericSelectAllFilter(QApplication* app) : QObject(app)
{
    setObjectName(QStringLiteral("mirastNumericSelectAllFilter"));
    if (app) connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { onFocusChanged(now); });
}

void NumericSelectAllFilter::onFocusChanged(QWidget* now)
{
    // Qt passes a null widget when no widget of the application has the focus.
    if (!now || !now->isEnabled()) {
        clearPending();
    } else if (qobject_cast<QDoubleSpinBox*>(now) || qobject_cast<QSpinBox*>(now)) {
        auto* spinBox = static_cast<QAbstractSpinBox*>(now);
        // The mouse events go to the spin box's inner line edit, so that child is the one to
        // watch.
        auto* edit = spinBox->isReadOnly() ? nullptr : spinBox->findChild<QLineEdit*>();
        if (!edit || edit->isReadOnly())
            clearPending();
        else
            arm(edit, spinBox);
    } else if (auto* edit = qobject_cast<QLineEdit*>(now); edit && !edit->isReadOnly() && hasNumericValidator(edit)) {
        arm(edit, nullptr);
    } else {
        clearPending();
    }
    // A new target starts with no press recorded, whatever the last field left behind.
    pressed_ = false;
    dragged_ = false;
}

void NumericSelectAllFilter::arm(QLineEdit* edit, QAbstractSpinBox* spinBox)
{
    bindLineEdit(edit);
    // A spin box takes the key presses itself and passes them to its line
    // edit directly, past the line edit's filters.
    if (spinBox && !spinBox->property(kInstalledProperty).toBool()) {
        spinBox->setProperty(kInstalledProperty, true);
        spinBox->installEventFilter(this);
    }
    targetEdit_ = edit;
    targetSpinBox_ = spinBox;
}

void NumericSelectAllFilter::bindLineEdit(QLineEdit* edit)
{
    if (!edit || edit->property(kInstalledProperty).toBool()) return;
    edit->setProperty(kInstalledProperty, true);
    edit->installEventFilter(this);
}

void NumericSelectAllFilter::clearPending()
{
    targetEdit_ = nullptr;
    targetSpinBox_ = nullptr;
    pressed_ = false;
    dragged_ = false;
}

void NumericSelectAllFilter::release()
{
    // The state is copied first because clearPending() resets it. Disarming before the selection
    // means later clicks in the still focused field only place the cursor.
    const bool dragged = dragged_;
    const QPointer<QLineEdit> edit = targetEdit_;
    const QPointer<QAbstractSpinBox> spinBox = targetSpinBox_;
    const bool spinBoxArmed = !spinBox.isNull();
    clearPending();
    if (!dragged) selectAllLater(edit, spinBox, spinBoxArmed);
}

bool NumericSelectAllFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the spin box still handle the key.
    if (event->type() == QEvent::KeyPress && targetSpinBox_ && watched == targetSpinBox_) {
        clearPending();
        return false;
    }
    QLineEdit* edit = targetEdit_;
    if (!edit || watched != edit || edit->isReadOnly() || !edit->isEnabled()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressPos_ = mouse->position().toPoint();
            pressed_ = true;
            dragged_ = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // With a start distance of 10, a move by (6, 5) has length 11 and counts as a drag, while
        // (5, 5) does not. Moving back does not undo it, so text selected with the mouse is kept.
        if (pressed_ && (mouse->buttons() & Qt::LeftButton) &&
            (mouse->position().toPoint() - pressPos_).manhattanLength() > QApplication::startDragDistance())
            dragged_ = true;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) release();
        break;
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::FocusOut:
        clearPending();
        break;
    default:
        break;
    }
    // Events are only observed; the field handles each of them as usual.
    return false;
}

} // namespace mirast::desktop
