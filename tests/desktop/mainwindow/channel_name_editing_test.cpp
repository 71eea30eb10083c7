/*
 * Drives the two ways of editing a channel name without a main window: an item delegate working on
 * a one-cell model, and a QInputDialog filled in by a setup function. The delegate reports an
 * accepted change through a callback and leaves the model alone, so its test watches a list of
 * commits beside the model's text. The dialog test installs a language first and then reads back
 * the texts, width and length limit that setup gave the dialog.
 */
#include "desktop/mainwindow/channel_name_delegate.h"
#include "qstring_printer.h"
#include "desktop/mainwindow/channel_name_dialog.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mirast::desktop {
namespace {

struct Commit {
    std::string id;
    QString text;
};

TEST(ChannelNameDelegate, CommitsOnlyARealChangeAndNeverWritesTheModel)
{
    QStandardItemModel model(1, 1);
    // The cell holds two things the delegate needs: the display text, against which an edit is
    // compared, and under UserRole the channel id, which is handed to the callback.
    model.setData(model.index(0, 0), QStringLiteral("AI1"), Qt::DisplayRole);
    model.setData(model.index(0, 0), QStringLiteral("dev/ch1"), Qt::UserRole);
    std::vector<Commit> commits;
    ChannelNameDelegate delegate([&](const std::string& id, const QString& text) { commits.push_back({id, text}); });
    QWidget parent;
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    auto* line = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), QStringLiteral("inlineChannelName"));
    EXPECT_EQ(line->maxLength(), 64);

    // Trimmed, "  AI1 " equals the stored "AI1", so no commit is made. The next edit, " Load cell
    // ", still differs after trimming and goes out once, with its blanks kept.
    line->setText(QStringLiteral("  AI1 "));
    delegate.setModelData(line, &model, model.index(0, 0));
    EXPECT_TRUE(commits.empty()) << "only surrounding blanks were added";

    line->setText(QStringLiteral(" Load cell "));
    delegate.setModelData(line, &model, model.index(0, 0));
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].id, "dev/ch1");
    EXPECT_EQ(commits[0].text, QStringLiteral(" Load cell ")) << "the text goes on as typed";
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("AI1"));
}

TEST(ChannelNameDialog, ShowsTheStoredNameWithTheFixedTexts)
{
    installLanguage(*qApp, QStringLiteral("en"));
    QInputDialog dialog;
    setupChannelNameDialog(dialog, QStringLiteral("通道1"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("channelNameEditor"));
    EXPECT_EQ(dialog.textValue(), QStringLiteral("通道1")) << "the stored name, not its translation";
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Channel name (1–64 characters, saved automatically)"));
    EXPECT_EQ(dialog.width(), 440);
    auto* line = dialog.findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->maxLength(), 64);
    // A second dialog is set up after the switch, because the window title and button texts
    // checked below belong to the language installed when setup runs.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    QInputDialog chinese;
    setupChannelNameDialog(chinese, QStringLiteral("AI1"));
    EXPECT_EQ(chinese.windowTitle(), QStringLiteral("修改通道名"));
    EXPECT_EQ(chinese.okButtonText(), QStringLiteral("保存"));
    EXPECT_EQ(chinese.cancelButtonText(), QStringLiteral("取消"));
}

} // namespace
} // namespace mirast::desktop
