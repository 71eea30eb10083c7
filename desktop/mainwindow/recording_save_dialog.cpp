#include "desktop/mainwindow/recording_save_dialog.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QFileInfo>
#include <QMessageBox>

namespace mirast::desktop {

RecordingSaveDialog::RecordingSaveDialog(QWidget* parent, const QString& path)
    : QFileDialog(parent, uiText("保存记录"), path, uiText("MIRAST 记录 (*.mra)"))
{
    setObjectName(QStringLiteral("saveRecordingDialog"));
    setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setDefaultSuffix(QStringLiteral("mra"));
    styleFileDialog(*this);
}

void RecordingSaveDialog::accept()
{
    const QFileInfo chosen(selectedFiles().value(0));
    // A folder typed as the name is entered by the dialog itself; a dangling
    // link is refused by the writer as an existing file.
    if (chosen.fileName().isEmpty() || chosen.isDir() || (!chosen.exists() && !chosen.isSymLink())) {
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
