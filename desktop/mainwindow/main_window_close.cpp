// The user's close from outside the window.
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>

namespace mirast::desktop {

void MainWindow::requestClose()
{
    // A close already done: the program is on its way out.
    if (!isVisible())
        return;
    QWidget* top = QApplication::activeModalWidget();
    // The close's question is open: it asks already.
    if (closeAsking_) {
        if (top) {
            top->raise();
            top->activateWindow();
        }
        return;
    }
    if (!top) {
        close();
        return;
    }
    // A dialog over the window goes as if cancelled, the dialogs stacked
    // under it one by one after it, each once its caller has seen it end;
    // then the window closes.
    if (auto* dialog = qobject_cast<QDialog*>(top))
        dialog->reject();
    else
        top->close();
    if (top->isVisible()) {
        // It would not go: it is what the user must answer first.
        top->raise();
        top->activateWindow();
        return;
    }
    QMetaObject::invokeMethod(this, &MainWindow::requestClose, Qt::QueuedConnection);
}

} // namespace mirast::desktop
