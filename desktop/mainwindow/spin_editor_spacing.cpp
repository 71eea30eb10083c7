/*
 * Indents the text of spin boxes below one root widget by setting their line edit's left margin
 * whenever they are shown.
 */
#include "desktop/mainwindow/spin_editor_spacing.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QLineEdit>

namespace mirast::desktop {
namespace {

// Unlike QWidget::isAncestorOf this also crosses into dialogs of the root.
bool descendsFrom(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (parent == root)
            return true;
    }
    return false;
}

} // namespace

// Installs itself nowhere: the caller must install the filter, and root deletes it as its child.
SpinEditorSpacing::SpinEditorSpacing(QWidget* root) : QObject(root), root_(root) {}

bool SpinEditorSpacing::eventFilter(QObject* watched, QEvent* event)
{
    // By the time it is shown a box normally has its final parents; repeated shows set the same
    // margin again.
    if (event->type() == QEvent::Show) {
        auto* spinBox = qobject_cast<QAbstractSpinBox*>(watched);
        if (spinBox && root_ && descendsFrom(spinBox, root_)) {
            if (QLineEdit* edit = spinBox->findChild<QLineEdit*>())
                edit->setTextMargins(16, 0, 0, 0);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mirast::desktop
