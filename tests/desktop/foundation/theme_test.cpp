/*
 * Checks the desktop theme end to end: the saved setting, the installed application palette, the
 * recoloured wordmark, the style sheet text and the file dialog styling. The current theme and the
 * stored ui/theme value outlive a single test, so the fixture resets both before and after each
 * one. Most checks pass a theme explicitly and compare what comes back, leaving the installed
 * theme alone. Where the colour depends on Qt matching a selector, real widgets are built, given
 * their properties, polished or shown, and only then read.
 */
#include "desktop/foundation/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Each call opens its own QSettings on the same location. Objects in one process share their
// pending changes, so a value written through one is seen at once by the next.
QSettings store() { return QSettings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement")); }

// The reset runs on both sides of a test: before it, so that a value left on the machine cannot
// decide the result, and after it, so that later tests in the same process start from the light
// theme with nothing stored.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store().remove(QStringLiteral("ui/theme"));
        // With false the theme is applied but not written, so the key removed just above stays
        // absent.
        setCurrentTheme(UiTheme::Light, false);
    }
    void TearDown() override
    {
        // Tests here leave different words behind, for example "darker" after the last saved-theme
        // case.
        store().remove(QStringLiteral("ui/theme"));
        setCurrentTheme(UiTheme::Light, false);
    }
};

// Surrounding spaces and letter case are ignored, so " Dark " counts as dark, but the whole word
// has to match: "darker" gives light. Unknown words and a missing value also fall back to light.
TEST_F(ThemeTest, SavedThemeIsDarkOnlyForTheWordDark)
{
    struct Case {
        const char* stored; // null: no value
        UiTheme expected;
    };
    const Case cases[] = {{nullptr, UiTheme::Light}, {"dark", UiTheme::Dark}, {" Dark ", UiTheme::Dark},
                          {"DARK", UiTheme::Dark},   {"black", UiTheme::Light}, {"light", UiTheme::Light},
                          {"", UiTheme::Light},      {"darker", UiTheme::Light}};
    for (const Case& c : cases) {
        auto settings = store();
        if (c.stored)
            settings.setValue(QStringLiteral("ui/theme"), QString::fromUtf8(c.stored));
        else
            settings.remove(QStringLiteral("ui/theme"));
        // Writes the change out before savedTheme() reads it, so the answer does not depend on
        // which settings object does the reading.
        settings.sync();
        EXPECT_EQ(savedTheme(), c.expected) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(ThemeTest, SettingTheThemeInstallsThePaletteAndStoresOnlyWhenAsked)
{
    // The first call changes the running application only; the missing key below shows that
    // nothing was saved, which relies on SetUp having removed it.
    setCurrentTheme(UiTheme::Dark, false);
    EXPECT_EQ(currentTheme(), UiTheme::Dark);
    EXPECT_TRUE(isDarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#111317"));
    EXPECT_FALSE(store().contains(QStringLiteral("ui/theme")));

    // The theme is already dark here, so the call has to store the value even though nothing
    // changes on screen. An early return for an unchanged theme would fail this check.
    setCurrentTheme(UiTheme::Dark, true);
    EXPECT_EQ(store().value(QStringLiteral("ui/theme")).toString(), QStringLiteral("dark"));
    setCurrentTheme(UiTheme::Light, true);
    EXPECT_EQ(store().value(QStringLiteral("ui/theme")).toString(), QStringLiteral("light"));
    EXPECT_FALSE(isDarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#f2f5fa"));
}

TEST_F(ThemeTest, PaletteRolesFollowTheTheme)
{
    struct Role {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        const char* dark;
        const char* light;
    };
    // The rows mix the active, inactive and disabled groups, because a role can differ between
    // them: dark Text is #f3f4f6 when active and #5c6473 when disabled.
    const Role roles[] = {
        {QPalette::Active, QPalette::Window, "#111317", "#f2f5fa"},
        {QPalette::Inactive, QPalette::WindowText, "#f3f4f6", "#242a32"},
        {QPalette::Active, QPalette::Base, "#191c22", "#ffffff"},
        {QPalette::Active, QPalette::AlternateBase, "#1e222a", "#f5f6f8"},
        {QPalette::Active, QPalette::ToolTipBase, "#1e222a", "#ffffff"},
        {QPalette::Active, QPalette::ToolTipText, "#f3f4f6", "#17253d"},
        {QPalette::Active, QPalette::Text, "#f3f4f6", "#242a32"},
        {QPalette::Disabled, QPalette::Button, "#21252e", "#ffffff"},
        {QPalette::Active, QPalette::ButtonText, "#f3f4f6", "#242a32"},
        {QPalette::Active, QPalette::Highlight, "#2e2618", "#eaf0ff"},
        {QPalette::Inactive, QPalette::HighlightedText, "#f3f4f6", "#242a32"},
        {QPalette::Disabled, QPalette::Text, "#5c6473", "#939ba5"},
        {QPalette::Disabled, QPalette::ButtonText, "#5c6473", "#939ba5"},
        {QPalette::Disabled, QPalette::WindowText, "#5c6473", "#939ba5"},
    };
    // Both palettes are built while the light theme stays installed, so the result has to come
    // from the argument and not from the current theme.
    const QPalette dark = applicationPalette(UiTheme::Dark);
    const QPalette light = applicationPalette(UiTheme::Light);
    for (const Role& r : roles) {
        EXPECT_EQ(dark.color(r.group, r.role), QColor(r.dark)) << r.dark;
        EXPECT_EQ(light.color(r.group, r.role), QColor(r.light)) << r.light;
    }
    EXPECT_EQ(dark.color(QPalette::BrightText), QColor("#fbbf24"));
    // The light palette has no fixed value to expect for this role. It is compared with the
    // installed palette, which SetUp has just made the light one.
    EXPECT_EQ(light.color(QPalette::BrightText), QApplication::palette().color(QPalette::BrightText));
}

// Recolouring replaces the red, green and blue of the wordmark and leaves its transparency alone,
// so the smooth edges of the letters survive.
TEST_F(ThemeTest, DarkWordmarkIsRecolouredKeepingItsAlpha)
{
    const QImage source = QImage(QStringLiteral(":/brand/mirast-wordmark.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(source.isNull());
    // Unscaled, so that every pixel can be compared with its source.
    const QImage dark = themedWordmarkPixmap(source.width(), source.height(), UiTheme::Dark)
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    // The loop reads both images at the same coordinates, so a difference in size has to stop the
    // test first.
    ASSERT_EQ(dark.size(), source.size());
    int inked = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb before = source.pixel(x, y);
            const QRgb after = dark.pixel(x, y);
            ASSERT_EQ(qAlpha(after), qAlpha(before));
            // Colour is compared on opaque pixels only. Pixmaps usually hold colours multiplied by
            // alpha, and the rounding cannot be undone at low alpha: red 243 at alpha 1 is kept as
            // 1 and comes back as 255.
            if (qAlpha(before) == 255) {
                ++inked;
                ASSERT_EQ(qRgb(qRed(after), qGreen(after), qBlue(after)), QColor("#f3f4f6").rgb());
            }
        }
    }
    // Without this count the colour check would pass on an image that has no opaque pixels at all.
    EXPECT_GT(inked, 100);

    const QPixmap header = themedWordmarkPixmap(116, 25, UiTheme::Light);
    EXPECT_LE(header.width(), 116);
    EXPECT_LE(header.height(), 25);
    // The wordmark has to fill the box in at least one direction: 116 by 20 or 90 by 25 would
    // pass, 100 by 20 would not.
    EXPECT_TRUE(header.width() == 116 || header.height() == 25);
}

TEST_F(ThemeTest, StyleSheetsSelectTheirWidgetsInTheThemeColours)
{
    // The number of opening braces stands for the number of rules, so adding or removing a rule in
    // the sheet means changing these totals. The hover selector checked below is present in the
    // dark sheet only.
    EXPECT_EQ(mainWindowStyleSheet(UiTheme::Dark).count(QLatin1Char('{')), 202);
    EXPECT_EQ(mainWindowStyleSheet(UiTheme::Light).count(QLatin1Char('{')), 201);
    EXPECT_TRUE(mainWindowStyleSheet(UiTheme::Dark).contains(QStringLiteral("#editInspectorChannel:hover")));
    EXPECT_FALSE(mainWindowStyleSheet(UiTheme::Light).contains(QStringLiteral("#editInspectorChannel:hover")));
    for (UiTheme theme : {UiTheme::Dark, UiTheme::Light}) {
        for (const QString& text :
             {mainWindowStyleSheet(theme), waveformStyleSheet(theme), spectrumPanelStyleSheet(theme),
              dateTimePopupStyleSheet(theme), mathPanelCardStyleSheet(theme), statusDockTitleStyleSheet(true, theme),
              statusDockTitleStyleSheet(false, theme), inspectorShellStyleSheet(theme)}) {
            // Qt reports a sheet it cannot parse with no more than a warning at run time and then
            // ignores it, so stray markers and unbalanced braces are caught here in the text.
            EXPECT_FALSE(text.contains(QLatin1Char('@'))) << text.toStdString();
            EXPECT_EQ(text.count(QLatin1Char('{')), text.count(QLatin1Char('}')));
        }
    }
    const QString dark = mainWindowStyleSheet(UiTheme::Dark);
    // Selector and first declaration are matched as one piece, which ties the colour to its rule.
    // Spacing and the order of declarations in the sheet therefore matter to these checks.
    EXPECT_TRUE(dark.contains(QStringLiteral("QPushButton#recordAction{background:#f43f5e;")));
    EXPECT_TRUE(dark.contains(QStringLiteral(":/ui/arrow-down-dark-disabled.png")));
    EXPECT_TRUE(mainWindowStyleSheet(UiTheme::Light).contains(QStringLiteral("QPushButton#recordAction{background:#2f61e8;")));
    EXPECT_TRUE(mainWindowStyleSheet(UiTheme::Light).contains(QStringLiteral("QWidget#deviceSidebar{background:#14223b;")));
    // With true the dock title takes the sidebar's colour of the same theme: #14223b is also the
    // light device sidebar, and #14171c the dark sidebar scroll area.
    EXPECT_TRUE(statusDockTitleStyleSheet(true, UiTheme::Light).contains(QStringLiteral("#14223b")));
    EXPECT_TRUE(statusDockTitleStyleSheet(true, UiTheme::Dark).contains(QStringLiteral("#14171c")));
    EXPECT_TRUE(sidebarScrollStyleSheet(UiTheme::Dark).contains(QStringLiteral("QScrollArea#deviceSidebarScroll{background:#14171c;border:0;}")));
    EXPECT_TRUE(spectrumToggleStyleSheet(UiTheme::Dark).contains(QStringLiteral("color:#fbbf24;background:#332611;border:1px solid #f59e0b;")));
}

// A refusal in the calibration panel's status line reads in the error
// colour; any other text there in the ordinary one.
TEST_F(ThemeTest, CalibrationRefusalTakesTheErrorColour)
{
    // A null colour means that no fixed value is expected; the status line then has to match an
    // ordinary label under the same sheet.
    const struct {
        UiTheme theme;
        const char* tone;
        const char* colour;
    } cases[] = {
        {UiTheme::Light, "error", "#c62828"},
        {UiTheme::Dark, "error", "#f87171"},
        {UiTheme::Light, "", nullptr},
        {UiTheme::Dark, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.theme == UiTheme::Dark ? "dark " : "light ") + c.tone);
        QWidget root;
        root.setStyleSheet(mainWindowStyleSheet(c.theme));
        auto* status = new QLabel(QStringLiteral("请先停止采集和记录再保存标定"), &root);
        status->setObjectName(QStringLiteral("calibrationStatus"));
        // Set before polishing, because Qt evaluates property selectors when the widget is
        // polished; a later change would not restyle it by itself.
        status->setProperty("tone", QString::fromLatin1(c.tone));
        // Has neither the object name nor the property, so it shows the ordinary text colour.
        auto* other = new QLabel(QStringLiteral("—"), &root);
        // The window is never shown, and showing is what normally triggers polishing. Without
        // these calls the palettes would not yet carry the sheet's colours.
        root.ensurePolished();
        status->ensurePolished();
        other->ensurePolished();
        const QColor shown = status->palette().color(status->foregroundRole());
        if (c.colour)
            EXPECT_EQ(shown, QColor(QString::fromLatin1(c.colour)));
        else
            EXPECT_EQ(shown, other->palette().color(other->foregroundRole()));
    }
}

// Looks for an exact match, so blended edge pixels do not count and the colour has to appear
// somewhere at full strength. An empty image gives false.
bool imageHasColour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) return true;
        }
    }
    return false;
}

// The task panel's tab buttons and trigger hints get their whole look from
// the window style sheet, through their dynamic properties.
TEST_F(ThemeTest, TaskTabsAndTriggerHintsTakeTheirThemeColours)
{
    struct Case {
        UiTheme theme;
        bool checked;
        bool running;
        bool hovered;
        const char* background;
        const char* border;
        const char* text;
    };
    // Checked wins over hovered: the dark checked row is the same with and without the pointer.
    // Running alone changes border and text but keeps the plain background #191d24; running and
    // checked together also turn the background to #133122.
    const Case cases[] = {
        {UiTheme::Dark, false, false, false, "#191d24", "#2c313c", "#a1a9b8"},
        {UiTheme::Dark, false, false, true, "#191d24", "#4b5563", "#f3f4f6"},
        {UiTheme::Dark, true, false, false, "#332611", "#f59e0b", "#fbbf24"},
        {UiTheme::Dark, true, false, true, "#332611", "#f59e0b", "#fbbf24"},
        {UiTheme::Dark, false, true, false, "#191d24", "#22c55e", "#4ade80"},
        {UiTheme::Dark, true, true, false, "#133122", "#22c55e", "#4ade80"},
        {UiTheme::Light, false, false, false, "#f8fafd", "#d7e0eb", "#52627b"},
        {UiTheme::Light, false, false, true, "#f8fafd", "#93b4f5", "#17253d"},
        {UiTheme::Light, true, false, false, "#eaf0ff", "#2f61e8", "#1255c1"},
        {UiTheme::Light, false, true, false, "#f8fafd", "#16a34a", "#15803d"},
        {UiTheme::Light, true, true, false, "#e6f7ee", "#16a34a", "#15803d"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.theme == UiTheme::Dark ? "dark" : "light") +
                                 (c.checked ? " checked" : "") + (c.running ? " running" : "") +
                                 (c.hovered ? " hovered" : "");
        QWidget root;
        root.setStyleSheet(mainWindowStyleSheet(c.theme));
        // Full block characters give large solid areas, so imageHasColour() can find the exact
        // text colour; thin letters might show blended pixels only.
        auto* tab = new QPushButton(QStringLiteral("\u2588\u2588\u2588\u2588"), &root);
        tab->setProperty("taskTab", true);
        tab->setProperty("taskRunning", c.running);
        tab->setCheckable(true);
        tab->setChecked(c.checked);
        tab->setFixedSize(140, 30);
        root.resize(200, 60);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // The pointer is placed in both cases, since an earlier row may have left it over the tab.
        // The point (180, 50) lies outside the 140 by 30 button but inside the window.
        QTest::mouseMove(c.hovered ? tab : &root, c.hovered ? QPoint(70, 15) : QPoint(180, 50));
        const QImage image = tab->grab().toImage();
        // The point (6, 15) is just inside the left edge at mid height, clear of the border and
        // the centred text; (70, 0) is the middle of the top border, away from the corners.
        EXPECT_EQ(image.pixelColor(6, 15), QColor(c.background)) << name;
        EXPECT_EQ(image.pixelColor(70, 0), QColor(c.border)) << name;
        EXPECT_TRUE(imageHasColour(image, QColor(c.text))) << name;
    }

    struct Hint {
        UiTheme theme;
        const char* state;
        const char* colour;
    };
    const Hint hints[] = {{UiTheme::Dark, "normal", "#9ca3af"},
                          {UiTheme::Dark, "error", "#f87171"},
                          {UiTheme::Light, "normal", "#5f6b7a"},
                          {UiTheme::Light, "error", "#c62828"}};
    for (const Hint& h : hints) {
        QWidget root;
        root.setStyleSheet(mainWindowStyleSheet(h.theme));
        auto* label = new QLabel(QStringLiteral("C1 && C2"), &root);
        label->setProperty("triggerHint", QString::fromLatin1(h.state));
        label->ensurePolished();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(h.colour)) << h.state;
        // A font sized in points reports -1 here, so 12 shows that a pixel size was applied.
        EXPECT_EQ(label->font().pixelSize(), 12) << h.state;
    }
}

TEST_F(ThemeTest, TemplatesTakeTheObjectNameAndIndex)
{
    // The index becomes part of the object name in the selector, so each rule matches its own card
    // only. The second call shows that an index of two digits goes in whole.
    EXPECT_EQ(numericCardStyleSheet(3, UiTheme::Dark),
              QStringLiteral("QFrame#numericCard_3{background:#191c22;border:1px solid #2c313c;border-radius:12px;}"));
    EXPECT_EQ(numericCardStyleSheet(12, UiTheme::Light),
              QStringLiteral("QFrame#numericCard_12{background:white;border:1px solid #e5ebf3;border-radius:12px;}"));
    EXPECT_EQ(plotCursorReadingStyleSheet(UiTheme::Light),
              QStringLiteral("color:#875500;font-size:13px;background:#fff5d6;border:1px solid #f0d78c;border-radius:4px;"
                             "padding:2px 8px;margin-left:8px;"));
    EXPECT_EQ(plotCursorReadingStyleSheet(UiTheme::Dark),
              QStringLiteral("color:#fbbf24;font-size:13px;background:#332611;border:1px solid #59411a;border-radius:4px;"
                             "padding:2px 8px;margin-left:8px;"));
    // The object name has to replace every placeholder, which is why the leftover marker and the
    // number of uses are both checked.
    const QString card = calibrationCardStyleSheet(QStringLiteral("nameplateCard"), UiTheme::Dark);
    EXPECT_FALSE(card.contains(QStringLiteral("%1")));
    EXPECT_EQ(card.count(QStringLiteral("QWidget#nameplateCard")), 4);
    EXPECT_TRUE(card.contains(QStringLiteral("[instructions=\"true\"]")));
    EXPECT_TRUE(card.contains(QStringLiteral("QLabel[calibrationHeading=\"true\"]{color:#f3f4f6;")));
}

TEST_F(ThemeTest, FileDialogGetsUniformFieldsAndButtons)
{
    QFileDialog dialog;
    // Only Qt's own dialog has a layout and child widgets to style; with a native one there may be
    // nothing to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    ASSERT_NE(grid, nullptr);
    // Starts below the expected 6, so the check after the call proves that the spacing was raised.
    grid->setVerticalSpacing(2);
    styleFileDialog(dialog);
    EXPECT_EQ(grid->verticalSpacing(), 6);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(name && types && box);
    // Equal minimum and maximum fix the height at 36, whatever the layout offers.
    EXPECT_EQ(name->minimumHeight(), 36);
    EXPECT_EQ(name->maximumHeight(), 36);
    EXPECT_EQ(types->maximumHeight(), 36);
    EXPECT_EQ(box->layout()->spacing(), 6);
    EXPECT_EQ(box->layout()->contentsMargins(), QMargins());
    // The button box normally puts stretch between its buttons; none may remain, so that the
    // spacing of 6 alone separates them.
    for (int i = 0; i < box->layout()->count(); ++i) EXPECT_EQ(box->layout()->itemAt(i)->spacerItem(), nullptr);
    ASSERT_FALSE(box->buttons().isEmpty());
    for (QAbstractButton* button : box->buttons()) {
        EXPECT_EQ(button->maximumHeight(), 36);
        EXPECT_EQ(button->minimumWidth(), 88);
    }
    EXPECT_EQ(grid->itemAt(grid->indexOf(box))->alignment(), Qt::AlignTop);
}

TEST_F(ThemeTest, FileDialogWithoutButtonBoxOnlyGetsSpacingAndFields)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Deleting the box also takes it out of its parent and the grid, so styleFileDialog() finds
    // none.
    delete dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    ASSERT_NE(grid, nullptr);
    // A negative spacing makes the grid ask the style for its value. The expected result is the
    // larger of that and 6: a style value of 9 stays 9, while 2 or -1 becomes 6.
    grid->setVerticalSpacing(-1);
    styleFileDialog(dialog);
    const int styleSpacing = dialog.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &dialog);
    EXPECT_EQ(grid->verticalSpacing(), std::max(styleSpacing, 6));
    // The fields are still given their height, so a missing button box must not end the styling
    // early.
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->maximumHeight(), 36);
}

} // namespace
} // namespace mirast::desktop
