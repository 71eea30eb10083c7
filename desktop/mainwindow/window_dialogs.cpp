/*
 * Builds the main window's language, about, connection error and calibration dialogs, together
 * with the icon and the clipboard text they use. Each dialog lives on its method's stack and runs
 * in exec(), so the method goes on only after it has closed, and the child widgets go with it.
 * Colours are picked while a dialog is built and do not follow a later theme change. The about and
 * error dialogs measure their minimum height from the finished layout, so the order there is fill,
 * measure, exec().
 */
#include "desktop/mainwindow/window_dialogs.h"

#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace mirast::desktop {
namespace {

// A QLabel left to itself guesses the format, and a host name or error detail that looks like
// markup would be rendered as such. Plain text shows it as it is.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Puts one of two colours in place of %1: "color:%1;" with dark set and "#93c5fd" as the dark
// colour becomes "color:#93c5fd;". The style and both colours have to be Latin-1.
QString themed(const char* style, bool dark, const char* darkColor, const char* lightColor)
{
    return QString::fromLatin1(style).arg(QLatin1String(dark ? darkColor : lightColor));
}

// The card is made without a parent; the caller must add it to a layout, which gives it one and
// with it an owner.
QFrame* makeAboutCard(const char* objectName, const QString& heading, const std::vector<AboutRow>& rows, bool dark)
{
    auto* card = new QFrame;
    card->setObjectName(QString::fromLatin1(objectName));
    card->setStyleSheet(dark ? QStringLiteral("QFrame{background:#181b21;border:1px solid #2b303a;border-radius:8px;}")
                             : QStringLiteral("QFrame{background:#f8fafd;border:1px solid #dfe7f5;border-radius:8px;}"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    QLabel* title = plainLabel(heading, card);
    // QLabel derives from QFrame, so the card's QFrame rule reaches the labels inside it as well.
    // Without border:0 and the transparent background here and in rowStyle, each label would be
    // drawn as a small card of its own.
    title->setStyleSheet(themed("font-size:12px;font-weight:700;border:0;background:transparent;color:%1;", dark,
                                "#93c5fd", "#1d4ed8"));
    layout->addWidget(title);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    // The names have a fixed width, so what the card has left goes to the values, which wrap
    // within it.
    grid->setColumnStretch(1, 1);
    const char* rowStyle = "font-size:12px;border:0;background:transparent;color:%1;";
    int row = 0;
    for (const auto& [name, value] : rows) {
        QLabel* nameLabel = plainLabel(name, card);
        nameLabel->setFixedWidth(78);
        // The column suits the Chinese names; longer translations wrap instead of being cut.
        nameLabel->setWordWrap(true);
        nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        nameLabel->setStyleSheet(themed(rowStyle, dark, "#9ca3af", "#64748b"));
        QLabel* valueLabel = plainLabel(value, card);
        valueLabel->setWordWrap(true);
        valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        valueLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        valueLabel->setStyleSheet(themed(rowStyle, dark, "#e5e7eb", "#1e293b"));
        grid->addWidget(nameLabel, row, 0);
        grid->addWidget(valueLabel, row, 1);
        ++row;
    }
    layout->addLayout(grid);
    return card;
}

// Made without a parent like the cards; the dialog's layout takes it over.
QWidget* aboutHeader(bool dark, UiTheme theme)
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* symbol = new QLabel(header);
    // 52 by 84 is a box to fit into, not the final size: with the aspect ratio kept, a square
    // picture would come out as 52 by 52.
    symbol->setPixmap(atDoubleDensity(QPixmap(QStringLiteral(":/brand/mirast-symbol.png"))
                                          .scaled(52, 84, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    auto* wordmark = new QLabel(header);
    wordmark->setPixmap(atDoubleDensity(themedWordmarkPixmap(272, 56, theme)));
    QLabel* badge = plainLabel(uiText("正式版 v%1").arg(QString::fromLatin1(kSoftwareVersion)), header);
    badge->setObjectName(QStringLiteral("aboutVersionBadge"));
    badge->setStyleSheet(
        dark ? QStringLiteral("QLabel{background:#1c3228;color:#4ade80;border:1px solid #24503c;border-radius:12px;"
                              "padding:4px 12px;font-weight:600;font-size:12px;}")
             : QStringLiteral("QLabel{background:#eef4ff;color:#2f61e8;border:1px solid #c7d9fc;border-radius:12px;"
                              "padding:4px 12px;font-weight:600;font-size:12px;}"));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addWidget(wordmark, 0, Qt::AlignVCenter);
    layout->addStretch();
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    return header;
}

} // namespace

// Gives one heading line and then a "name: value" line for each row, in the order given and
// without a newline at the end. With no rows the heading stands alone.
QString environmentInfoText(const QString& version, const std::vector<AboutRow>& rows)
{
    QStringList lines{QStringLiteral("MIRAST Measurement %1").arg(version)};
    // Both values go into a single arg() call, which fills the markers in one pass; with chained
    // calls, a "%2" inside a name would be replaced by the value.
    for (const auto& [name, value] : rows)
        lines << QStringLiteral("%1: %2").arg(name, value);
    return lines.join(QLatin1Char('\n'));
}

bool placeOnClipboard(QClipboard* clipboard, const QString& text)
{
    if (!clipboard)
        return false;
    // setText() reports no failure, so the text is read back and compared. False means the
    // clipboard is absent or does not hold this text.
    clipboard->setText(text);
    return clipboard->text() == text;
}

QPixmap connectionErrorIcon(UiTheme theme)
{
    const bool dark = theme == UiTheme::Dark;
    QPixmap pixmap(72, 72);
    // 72 pixels at a ratio of 2 are 36 logical units, the size of the label that shows the icon.
    // The ratio is set before the painter opens, so that the coordinates below run from 0 to 36.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor mark(dark ? "#fca5a5" : "#dc2626");
    painter.setPen(QPen(QColor(dark ? "#f87171" : "#dc2626"), 1.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(dark ? "#3a181e" : "#fef2f2"));
    // The outline is centred on the ellipse's edge: with a pen of 1.6 the circle spans 1.2 to 34.8
    // and stays inside the 36 units.
    painter.drawEllipse(QRectF(2, 2, 32, 32));
    painter.setPen(QPen(mark, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    // The round caps add 1.2 at either end, so the stroke ends at 21.2 and leaves 2 units free
    // above the dot, which begins at 23.2.
    painter.drawLine(QPointF(18, 10.5), QPointF(18, 20));
    // The pen still in use would widen the dot by 1.2 on every side, from 3.2 to 5.6 units.
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark);
    painter.drawEllipse(QRectF(16.4, 23.2, 3.2, 3.2));
    return pixmap;
}

// The choice applies from the next start; this run keeps its language.
void MainWindow::showLanguageSettings()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("languageSettingsDialog"));
    dialog.setWindowTitle(uiText("语言设置"));
    dialog.setMinimumWidth(440);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(plainLabel(uiText("当前语言：%1").arg(languageName(activeLanguage())), &dialog));
    QLabel* hint = plainLabel(uiText("选择界面语言。保存后，重新启动软件以应用到所有窗口。"), &dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* form = new QFormLayout;
    auto* languages = new QComboBox(&dialog);
    languages->setObjectName(QStringLiteral("interfaceLanguage"));
    // The code travels as the item's data, so what is saved does not depend on how the language's
    // name is written in the list.
    for (const char* code : {"zh_CN", "zh_TW", "en"})
        languages->addItem(languageName(QString::fromLatin1(code)), QString::fromLatin1(code));
    // findData() gives -1 for a saved code that is not in the list; the first entry, zh_CN, is
    // then selected rather than none.
    languages->setCurrentIndex(std::max(0, languages->findData(savedLanguage())));
    form->addRow(uiText("界面语言"), languages);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Save)->setDefault(true);
    // An auto-default button becomes the dialog's default while it has the focus. With that off,
    // Save stays the default when the user tabs to Cancel.
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel, Escape and closing the window end here, before anything is written.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The combo box can still be read after exec(), since it belongs to the dialog, which lives
    // until the method returns. A failed save is told to the user instead of being taken for a
    // change that will come with the next start.
    if (saveLanguage(languages->currentData().toString()))
        QMessageBox::information(this, uiText("语言设置"), uiText("语言设置已保存。重新启动软件后生效。"));
    else
        QMessageBox::warning(this, uiText("语言设置"), uiText("无法保存语言设置，请检查本机设置文件的访问权限。"));
}

// The rows are gathered once and used twice, for the cards and for the copied text, so a row added
// to either list appears in both.
void MainWindow::showAbout()
{
    const UiTheme theme = currentTheme();
    const bool dark = theme == UiTheme::Dark;
    const QString version = QString::fromLatin1(kSoftwareVersion);
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("aboutSoftwareDialog"));
    dialog.setWindowTitle(uiText("关于 MIRAST 测量软件"));
    // The minimum height at the end is measured for this same 600; the two numbers have to change
    // together.
    dialog.setFixedWidth(600);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(aboutHeader(dark, theme));
    QLabel* title = plainLabel(uiText("MIRAST 测量软件 %1").arg(version), &dialog);
    title->setObjectName(QStringLiteral("aboutTitleLabel"));
    title->setStyleSheet(themed("font-size:18px;font-weight:700;color:%1;", dark, "#f3f4f6", "#111827"));
    layout->addWidget(title);
    QLabel* intro = plainLabel(
        uiText("面向 MIRAST TQX500 高精度桥式数据采集器的独立桌面测量分析软件。") + QLatin1Char('\n')
            + uiText("支持多台 TQX500 并行连接、24 位原始码完整保留、TEDS 电子铭牌自动识别与灵敏度换算、跨电脑便携式多点标定、实时波形 / 数值卡片 / FFT 频谱监测、定时与多条件触发记录及离线回放导出。"),
        &dialog);
    intro->setObjectName(QStringLiteral("aboutIntroLabel"));
    intro->setWordWrap(true);
    intro->setStyleSheet(themed("font-size:13px;line-height:1.5;color:%1;", dark, "#cbd5e1", "#374151"));
    layout->addWidget(intro);

    const std::vector<AboutRow> software{
        {uiText("软件版本"), version},
        {uiText("记录格式"), uiText(".mra 完整测量档案（保留原始码、采样率、传感器与标定快照）")}};
    // The connection's label is used only in hardware mode and when it is not empty; in the other
    // cases a fixed text keeps the row from being blank.
    const QString device = controller_.hardwareMode() && !controller_.connectionLabel().isEmpty()
                               ? controller_.connectionLabel()
                               : uiText("未连接真实采集器（当前为 TQX500 模拟模式）");
    const std::vector<AboutRow> machine{
        {uiText("操作系统"),
         QStringLiteral("%1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture())},
        {uiText("主机名称"), QSysInfo::machineHostName()},
        {uiText("运行框架"), QStringLiteral("Qt %1 · C++20").arg(QString::fromLatin1(qVersion()))},
        {uiText("当前设备"), device}};
    layout->addWidget(makeAboutCard("aboutSoftwareCard", uiText("版本与产品信息"), software, dark));
    layout->addWidget(makeAboutCard("aboutMachineCard", uiText("关于本机与运行环境"), machine, dark));

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* copy = new QPushButton(uiText("复制环境信息"), &dialog);
    copy->setObjectName(QStringLiteral("aboutCopyButton"));
    // The copy button takes the focus when the dialog opens; as an auto-default
    // button it would then take Enter from the default button and copy instead
    // of closing.
    copy->setAutoDefault(false);
    auto* ok = new QPushButton(uiText("确定"), &dialog);
    ok->setObjectName(QStringLiteral("aboutOkButton"));
    ok->setDefault(true);
    ok->setMinimumWidth(84);
    footer->addWidget(copy);
    footer->addWidget(ok);
    // The footer has to be in the layout before the minimum height is measured, or the buttons'
    // height would be missing from it.
    layout->addLayout(footer);
    std::vector<AboutRow> rows = software;
    rows.insert(rows.end(), machine.begin(), machine.end());
    // The text is composed before the dialog opens and captured by value, so a copy made later
    // gives the state shown in the cards, even if the connection has changed since.
    const QString info = environmentInfoText(version, rows);
    connect(copy, &QPushButton::clicked, &dialog, [copy, info] {
        // Claiming a copy that did not happen would leave the user pasting stale text.
        if (placeOnClipboard(QGuiApplication::clipboard(), info))
            copy->setText(uiText("已复制"));
    });
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // A window's minimum height ignores wrapped text; long translations would overlap their rows.
    dialog.setMinimumHeight(layout->totalHeightForWidth(600));
    dialog.exec();
}

// The title serves as both window title and heading. The call blocks until the user closes the
// dialog, so code after it in the caller runs only then.
void MainWindow::showConnectionErrorDialog(const QString& title, const QString& detail)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("deviceConnectionErrorDialog"));
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setMinimumWidth(420);
    dialog.setMaximumWidth(540);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(18);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* icon = new QLabel(&dialog);
    icon->setObjectName(QStringLiteral("deviceConnectionErrorIcon"));
    icon->setFixedSize(36, 36);
    icon->setPixmap(connectionErrorIcon(currentTheme()));
    // Aligned to the top, the icon stays beside the heading however many lines the detail takes.
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* heading = plainLabel(title, &dialog);
    heading->setObjectName(QStringLiteral("deviceConnectionErrorTitle"));
    heading->setWordWrap(true);
    QLabel* text = plainLabel(detail, &dialog);
    text->setObjectName(QStringLiteral("deviceConnectionErrorDetail"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(heading);
    column->addWidget(text);
    // The stretch gives the text the width beside the icon, which keeps its fixed 36.
    row->addLayout(column, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->setObjectName(QStringLiteral("deviceConnectionErrorButtons"));
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    // The standard button brings Qt's own caption; it is replaced by the one from the
    // application's translations, while its role still emits accepted().
    ok->setText(uiText("确定"));
    ok->setDefault(true);
    ok->setMinimumWidth(84);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // The window's height is measured at the width the detail would take
    // unwrapped; held to 540 pixels, a long detail needs more lines than that
    // height holds and its last lines were cut off.
    dialog.adjustSize();
    // adjustSize() has settled the width, between 420 and 540, so the height is asked for that
    // width and not for a constant as in showAbout().
    dialog.setMinimumHeight(layout->totalHeightForWidth(dialog.width()));
    dialog.exec();
}

void MainWindow::showDeviceCalibrationDetails()
{
    // The text is taken from the inspector's label, found by its object name: if that name
    // changes, the lookup gives null and the dialog opens empty without an error.
    const auto* properties = findChild<QLabel*>(QStringLiteral("channelProperties"));
    QDialog dialog(this);
    dialog.setWindowTitle(uiText("设备与标定详情"));
    auto* layout = new QVBoxLayout(&dialog);
    // The text is copied as the dialog is built; later changes to the inspector's label do not
    // reach an open dialog.
    auto* details = new QLabel(properties ? properties->text() : QString(), &dialog);
    // The inspector's text is composed by the window itself, so its format carries over.
    details->setTextFormat(properties ? properties->textFormat() : Qt::PlainText);
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // A Close button has the reject role, so the box emits rejected() for it; a connection to
    // accepted() would leave the button without effect.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}

} // namespace mirast::desktop
