#include "desktop/mainwindow/channel_name_dialog.h"

#include "desktop/foundation/i18n.h"

#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>

namespace mirast::desktop {
namespace {

void setupNameDialog(QInputDialog& dialog, const char* objectName, const QString& title, const QString& label,
                     const QString& text)
{
    dialog.setObjectName(QString::fromLatin1(objectName));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setOkButtonText(uiText("保存"));
    dialog.setCancelButtonText(uiText("取消"));
    // A calculated channel's name may be longer than a rename accepts; cut to
    // the limit, confirming the dialog untouched would store the cut name.
    if (auto* line = dialog.findChild<QLineEdit*>())
        line->setMaxLength(std::max(qsizetype{64}, text.size()));
}

} // namespace

void setupChannelNameDialog(QInputDialog& dialog, const QString& storedName)
{
    setupNameDialog(dialog, "channelNameEditor", uiText("修改通道名"), uiText("通道名称（1～64个字符，修改后自动保存）"),
                    storedName);
    dialog.resize(440, dialog.sizeHint().height());
}

void setupPhysicalQuantityDialog(QInputDialog& dialog, const QString& label)
{
    setupNameDialog(dialog, "physicalQuantityEditor", uiText("自定义物理量"), uiText("物理量名称"), label);
}

} // namespace mirast::desktop
