/*
 * Asks for the name of a new recording and vets it before the dialog may close. accept() has three
 * outcomes: it beeps and stays while a refusal text is set, hands a folder or an unused name to
 * QFileDialog, or warns about an existing file. setRefusal() may change the text while the dialog
 * is open.
 */
#include "desktop/mainwindow/recording_save_dialog.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace mirast::desktop {

RecordingSaveDialog::RecordingSaveDialog(QWidget* parent, const QString& path)
    : QFileDialog(parent, uiText("保存记录"), path, uiText("MIRAST 记录 (*.mra)"))
{
    setObjectName(QStringLiteral("saveRecordingDialog"));
    // The notice below needs the layout of Qt's own dialog, and accept() replaces the overwrite
    // question.
    setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setDefaultSuffix(QStringLiteral("mra"));
    styleFileDialog(*this);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("recordingDialogNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(notice_, grid->rowCount(), 0, 1, grid->columnCount());
}

void RecordingSaveDialog::setRefusal(const QString& text)
{
    if (text == refusal_)
        return;
    refusal_ = text;
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

void RecordingSaveDialog::accept()
{
    // With nothing selected the name is empty, which counts as a folder below.
    const QFileInfo chosen(selectedFiles().value(0));
    // A folder typed as the name is entered by the dialog itself; a dangling
    // link is refused by the writer as an existing file.
    const bool folder = chosen.fileName().isEmpty() || chosen.isDir();
    // Folders still pass during a refusal, so browsing goes on.
    if (!folder && !refusal_.isEmpty()) {
        QApplication::beep();
        return;
    }
    if (folder || (!chosen.exists() && !chosen.isSymLink())) {
        QFileDialog::accept();
        return;
    }
    QMessageBox refusal(QMessageBox::Warning, windowTitle(),
                        uiText("%1 已存在。\n记录文件不会被覆盖，请另选文件名。").arg(chosen.fileName()),
                        QMessageBox::Ok, this);
    refusal.setObjectName(QStringLiteral("existingRecordingRefusal"));
    refusal.setTextFormat(Qt::PlainText);
    refusal.exec();
}

} // namespace mirast::desktop
