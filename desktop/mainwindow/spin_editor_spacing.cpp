#include "desktop/mainwindow/spin_editor_spacing.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QLineEdit>

namespace mirast::desktop {

SpinEditorSpacing::SpinEditorSpacing(QWidget* root) : QObject(root), root_(root) {}

bool SpinEditorSpacing::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* spinBox = qobject_cast<QAbstractSpinBox*>(watched);
        if (spinBox && root_ && root_->isAncestorOf(spinBox)) {
            if (QLineEdit* edit = spinBox->findChild<QLineEdit*>())
                edit->setTextMargins(16, 0, 0, 0);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mirast::desktop
