/*
 * Opens the main window's language, about and connection error dialogs on the simulator and checks
 * what they show, store and copy. A show call does not return until its dialog closes, so the
 * window tests first queue a callback with whileModal; the dialog's own event loop runs it, and it
 * clicks or accepts the dialog shut. Values read in the callback go into locals of the test,
 * captured by reference, and are compared once the show call is back. The plain tests call the
 * environment text, clipboard and icon functions without a window.
 */
#include "desktop/mainwindow/window_dialogs.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace mirast::desktop {
namespace {

// Runs `inspect` on each modal dialog as it opens; `inspect` closes it.
void whileModal(std::function<void(QWidget*)> inspect)
{
    // The zero timer fires on the next turn of an event loop, which is the one the dialog runs, so
    // this has to be called before the show call. It fires once: every dialog opened needs its own
    // call. With no modal widget active, `inspect` is skipped and only checks made after the show
    // call can notice.
    QTimer::singleShot(0, [inspect] {
        if (QWidget* modal = QApplication::activeModalWidget())
            inspect(modal);
    });
}

// Runs `inspect` once a message box is the modal widget, and closes it.
void onMessageBox(std::function<void(QMessageBox*)> inspect)
{
    // A box that follows a click in another dialog may not be up by the next turn, so a repeating
    // timer looks every 10 ms. The cast passes over the other dialog while that is still the
    // active modal widget.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped first so that no later tick handles the same box again. The timer is deleted
            // later because this runs inside its own signal; deleting it here would destroy the
            // lambda and its captures in mid-call.
            poll->stop();
            poll->deleteLater();
            inspect(box);
            box->accept();
        }
    });
    poll->start();
}

// A label that is not found yields a text equal to none of the expected ones, so the comparison
// fails instead of a null pointer being read.
QString labelText(QWidget* dialog, const char* name)
{
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

class WindowDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    void TearDown() override
    {
        // The window goes before the settings are cleared, so anything it might write while
        // closing is wiped too and cannot reach the next test.
        window.reset();
        QSettings().clear();
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowDialogsTest, LanguageDialogPreselectsTheSavedChoiceAndStoresANewOne)
{
    // The fixture runs in zh_CN, so saving "en" makes the saved and the active language differ.
    // Only then can the checks tell which of the two the label and the list each show.
    ASSERT_TRUE(saveLanguage(QStringLiteral("en")));
    QString current;
    QString selected;
    QString notice;
    whileModal([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), QStringLiteral("languageSettingsDialog"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("语言设置"));
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("当前语言")))
                current = label->text();
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("interfaceLanguage"));
        selected = combo->currentData().toString();
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemData(0).toString(), QStringLiteral("zh_CN"));
        EXPECT_EQ(combo->itemData(2).toString(), QStringLiteral("en"));
        // Index 1 lies between the two entries checked above; the saved value read after the
        // dialog closes shows that it stands for zh_TW.
        combo->setCurrentIndex(1);
        // Armed before the click: if the notice opens inside click(), that call does not return
        // until the box has been accepted.
        onMessageBox([&](QMessageBox* box) { notice = box->text(); });
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    window->showLanguageSettings();
    EXPECT_EQ(current, QStringLiteral("当前语言：") + languageName(QStringLiteral("zh_CN")))
        << "the label names the language of this run";
    EXPECT_EQ(selected, QStringLiteral("en")) << "the list shows the saved choice";
    EXPECT_EQ(savedLanguage(), QStringLiteral("zh_TW"));
    EXPECT_EQ(notice, QStringLiteral("语言设置已保存。重新启动软件后生效。"));
    EXPECT_EQ(activeLanguage(), QStringLiteral("zh_CN")) << "this run keeps its language";

    // The saved choice is now zh_TW, so picking "en" before Cancel makes a wrongly stored choice
    // visible.
    whileModal([](QWidget* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("interfaceLanguage"))->setCurrentIndex(2);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    window->showLanguageSettings();
    EXPECT_EQ(savedLanguage(), QStringLiteral("zh_TW")) << "cancel stores nothing";
}

TEST_F(WindowDialogsTest, AboutShowsTheRunAndCopiesItsEnvironment)
{
    QString device;
    QString copied;
    QString buttonText;
    whileModal([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), QStringLiteral("aboutSoftwareDialog"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("关于 MIRAST 测量软件"));
        EXPECT_EQ(dialog->width(), 600);
        EXPECT_EQ(labelText(dialog, "aboutVersionBadge"), QStringLiteral("正式版 v1.6.2"));
        EXPECT_EQ(labelText(dialog, "aboutTitleLabel"), QStringLiteral("MIRAST 测量软件 1.6.2"));
        EXPECT_TRUE(labelText(dialog, "aboutIntroLabel").contains(QLatin1Char('\n')));
        auto* machine = dialog->findChild<QWidget*>(QStringLiteral("aboutMachineCard"));
        const QList<QLabel*> labels = machine->findChildren<QLabel*>();
        // The caption and its value are separate labels, one after the other in the order
        // findChildren returns them, so the value is the label after the caption. The bound i + 1
        // keeps that lookup inside the list.
        for (int i = 0; i + 1 < labels.size(); ++i)
            if (labels[i]->text() == QStringLiteral("当前设备"))
                device = labels[i + 1]->text();
        auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("aboutCopyButton"));
        EXPECT_EQ(copy->text(), QStringLiteral("复制环境信息"));
        copy->click();
        // Read at once, while the dialog and its button still exist; both checks on the copy
        // follow after the dialog has closed.
        buttonText = copy->text();
        copied = QGuiApplication::clipboard()->text();
        dialog->findChild<QPushButton*>(QStringLiteral("aboutOkButton"))->click();
    });
    window->showAbout();
    EXPECT_EQ(device, QStringLiteral("未连接真实采集器（当前为 TQX500 模拟模式）"));
    EXPECT_EQ(buttonText, QStringLiteral("已复制"));
    const QStringList lines = copied.split(QLatin1Char('\n'));
    // Has to be an ASSERT, as a shorter list would be read past its end at index 6.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("MIRAST Measurement 1.6.2"));
    EXPECT_EQ(lines[1], QStringLiteral("软件版本: 1.6.2"));
    EXPECT_EQ(lines[6], QStringLiteral("当前设备: 未连接真实采集器（当前为 TQX500 模拟模式）"));
}

// The copy button is the first to take the focus when the dialog opens; Enter
// must still close the dialog through its default button, not copy.
TEST_F(WindowDialogsTest, AboutClosesOnEnterWhereverTheFocusIs)
{
    for (const char* focused : {"aboutCopyButton", "aboutOkButton"}) {
        SCOPED_TRACE(focused);
        // A known text to start from: if Enter triggered the copy button, the environment text
        // would replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        bool closedByEnter = false;
        whileModal([&](QWidget* dialog) {
            auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(focused));
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            // keyClick delivers the key before it returns, so visibility already tells whether
            // Enter closed the dialog. If it did not, the OK button is clicked below so that
            // showAbout can return and the test fails rather than hangs.
            closedByEnter = !dialog->isVisible();
            if (dialog->isVisible())
                dialog->findChild<QPushButton*>(QStringLiteral("aboutOkButton"))->click();
        });
        window->showAbout();
        EXPECT_TRUE(closedByEnter);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }
}

// The name column is 78 pixels wide; the English names are longer and must
// wrap within it rather than lose their ends.
TEST_F(WindowDialogsTest, AboutShowsLongTranslatedNamesWhole)
{
    // The window was built in Chinese; the language is switched before showAbout so that the
    // dialog is opened with the English names.
    installLanguage(*qApp, QStringLiteral("en"));
    int names = 0;
    whileModal([&](QWidget* dialog) {
        for (const char* card : {"aboutSoftwareCard", "aboutMachineCard"}) {
            for (QLabel* label : dialog->findChild<QWidget*>(QString::fromLatin1(card))->findChildren<QLabel*>()) {
                // Name labels are recognised by their fixed width, minimum and maximum both 78;
                // the other labels on the cards are skipped.
                if (label->minimumWidth() != 78 || label->maximumWidth() != 78)
                    continue;
                ++names;
                // Measures the text wrapped at the label's width, with 1000 pixels of height so
                // that the rectangle does not limit it. A single word too long to wrap shows up as
                // excess width, too many lines as excess height.
                const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                                       Qt::TextWordWrap, label->text());
                EXPECT_LE(needed.width(), label->contentsRect().width()) << label->text().toStdString();
                EXPECT_LE(needed.height(), label->contentsRect().height()) << label->text().toStdString();
            }
        }
        qobject_cast<QDialog*>(dialog)->accept();
    });
    window->showAbout();
    // The language is installed on the application and outlives this window, so it is put back
    // before the last check.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    // Without this count the test would pass with nothing measured if no label matched the
    // 78-pixel filter.
    EXPECT_EQ(names, 6);
}

// The brand images in the header and in the about dialog keep their size on
// the page but carry twice its pixels: at 200 % they are drawn pixel for
// pixel instead of being blown up and blurred. The dark wordmark, made anew
// when the theme changes, does the same.
TEST_F(WindowDialogsTest, BrandImagesStaySharpOnScreensScaledUpTo200Percent)
{
    // `where` names the image in a failure, and `box` is the space on the page it has to fit into.
    struct Image {
        QString where;
        QPixmap pixmap;
        QSize box;
    };
    std::vector<Image> images;
    auto headerImages = [&](const QString& where) {
        auto* group = window->findChild<QWidget*>(QStringLiteral("brandLogoGroup"));
        // The pixmap and the size are copied now because the second call, after the theme change,
        // looks at the same header again.
        for (QLabel* label : group->findChildren<QLabel*>())
            images.push_back({where + QStringLiteral("/") + label->accessibleName(), label->pixmap(), label->size()});
    };
    headerImages(QStringLiteral("light header"));
    window->applyTheme(UiTheme::Dark, false);
    headerImages(QStringLiteral("dark header"));
    window->applyTheme(UiTheme::Light, false);
    whileModal([&](QWidget* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // The brand images in the dialog are the labels that carry a pixmap but no object
            // name. They are held to a fixed 136 x 42 box, not to the size of their label.
            if (!label->pixmap().isNull() && label->objectName().isEmpty())
                images.push_back({QStringLiteral("about"), label->pixmap(), QSize(136, 42)});
        }
        qobject_cast<QDialog*>(dialog)->accept();
    });
    window->showAbout();

    // Counts the light header, the dark header and the dialog together, so an image that was not
    // found cannot go unnoticed.
    ASSERT_EQ(images.size(), 6u);
    for (const Image& image : images) {
        SCOPED_TRACE(image.where.toStdString());
        ASSERT_FALSE(image.pixmap.isNull());
        EXPECT_GE(image.pixmap.devicePixelRatio(), 2.0);
        // The size on the page is the pixel size divided by the ratio: 272 x 84 pixels at ratio 2
        // are shown as 136 x 42, which just fits the dialog's box. The lower bound of 20 catches
        // an image that fits only because it has shrunk to a speck.
        const QSizeF shown = image.pixmap.deviceIndependentSize();
        EXPECT_LE(shown.width(), image.box.width());
        EXPECT_LE(shown.height(), image.box.height());
        EXPECT_GE(shown.width(), 20);
        EXPECT_GE(shown.height(), 20);
    }
}

TEST(EnvironmentInfo, ClaimsACopyOnlyWhenTheClipboardTookIt)
{
    // The heading with the version comes first, then one "name: value" line per pair, with no line
    // break at the end.
    EXPECT_EQ(environmentInfoText(QStringLiteral("1.6.2"), {{QStringLiteral("a"), QStringLiteral("b c")}}),
              QStringLiteral("MIRAST Measurement 1.6.2\na: b c"));
    EXPECT_FALSE(placeOnClipboard(nullptr, QStringLiteral("x"))) << "no clipboard, no copy";
    EXPECT_TRUE(placeOnClipboard(QGuiApplication::clipboard(), QStringLiteral("环境")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("环境"));
}

TEST_F(WindowDialogsTest, ConnectionErrorDialogKeepsItsWidthAndShowsTextsPlainly)
{
    // The markup shows whether tags are displayed as typed, and the 600 letters without a space
    // offer no place to wrap, which puts pressure on the width limit.
    const QString detail = QStringLiteral("<b>端口</b> ") + QString(600, QLatin1Char('x'));
    int width = 0;
    // Starts at a value other than the expected one, so the check below passes only if the
    // callback has read the label.
    Qt::TextFormat format = Qt::AutoText;
    QString title;
    whileModal([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), QStringLiteral("deviceConnectionErrorDialog"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("连接设备失败"));
        width = dialog->width();
        title = labelText(dialog, "deviceConnectionErrorTitle");
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("deviceConnectionErrorDetail"));
        format = text->textFormat();
        EXPECT_TRUE(text->wordWrap());
        EXPECT_EQ(text->text(), detail);
        auto* ok = dialog->findChild<QDialogButtonBox*>(QStringLiteral("deviceConnectionErrorButtons"))
                       ->button(QDialogButtonBox::Ok);
        EXPECT_EQ(ok->text(), QStringLiteral("确定"));
        ok->click();
    });
    window->showConnectionErrorDialog(QStringLiteral("连接设备失败"), detail);
    EXPECT_GE(width, 420);
    EXPECT_LE(width, 540);
    EXPECT_EQ(title, QStringLiteral("连接设备失败"));
    EXPECT_EQ(format, Qt::PlainText) << "device texts are never rich text";
}

TEST_F(WindowDialogsTest, ConnectionErrorDialogShowsEveryLineOfTheDetail)
{
    const QString sentence = QStringLiteral("设备在规定时间内没有应答识别请求，请检查 USB 线缆、电源以及端口 /dev/ttyUSB0 是否被"
                                            "其他程序占用。The device did not answer the identification request in time. ");
    struct Case {
        const char* what;
        int sentences;
    };
    for (const Case& c : {Case{"one line", 0}, Case{"a few lines", 2}, Case{"wider than the dialog may grow", 12}}) {
        SCOPED_TRACE(c.what);
        // Zero sentences stands for a short text of its own, as repeating the sentence zero times
        // would give an empty detail.
        const QString detail = c.sentences == 0 ? QStringLiteral("无法打开串口。") : sentence.repeated(c.sentences);
        int width = 0;
        int shownHeight = 0;
        int neededHeight = 0;
        whileModal([&](QWidget* dialog) {
            width = dialog->width();
            auto* text = dialog->findChild<QLabel*>(QStringLiteral("deviceConnectionErrorDetail"));
            shownHeight = text->height();
            // Asks the label how high its wrapped text is at the width it really has; a smaller
            // actual height means lines are hidden.
            neededHeight = text->heightForWidth(text->width());
            qobject_cast<QDialog*>(dialog)->accept();
        });
        window->showConnectionErrorDialog(QStringLiteral("连接设备失败"), detail);
        EXPECT_GE(width, 420);
        EXPECT_LE(width, 540);
        EXPECT_GE(shownHeight, neededHeight) << "the last lines of the detail would be cut off";
    }
}

TEST(ConnectionErrorIcon, DrawsTheThemeColours)
{
    struct Case {
        UiTheme theme;
        QColor fill;
        QColor mark;
    };
    for (const Case& c : {Case{UiTheme::Light, QColor("#fef2f2"), QColor("#dc2626")},
                          Case{UiTheme::Dark, QColor("#3a181e"), QColor("#fca5a5")}}) {
        // Single pixels are probed in the 72 x 72 image: the corner, a point 16 pixels left of the
        // centre and one 6 pixels above it. rgb() leaves transparency out, so the last two compare
        // colour alone.
        const QImage image = connectionErrorIcon(c.theme).toImage();
        EXPECT_EQ(image.size(), QSize(72, 72));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "transparent outside the circle";
        EXPECT_EQ(image.pixelColor(20, 36).rgb(), c.fill.rgb()) << "inside the circle, beside the mark";
        EXPECT_EQ(image.pixelColor(36, 30).rgb(), c.mark.rgb()) << "on the stroke of the mark";
    }
}

} // namespace
} // namespace mirast::desktop
