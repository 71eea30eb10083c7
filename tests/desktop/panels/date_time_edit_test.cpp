/*
 * Drives the date and time field and its own picker popup through the calls, keys and mouse clicks
 * a user would cause. Opening the picker loads the field's value into the calendar, the year and
 * month selectors and the time boxes; edits there are written back to the field at once. The tests
 * reach into the popup's widgets directly to check both directions, the guard against writing back
 * while loading, and the popup's place on the screen. Language and theme are process-wide state,
 * so the tests that change them put them back at the end.
 */
#include "desktop/panels/date_time_edit.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Single-digit month, hour, minute and second make missing zero padding visible in the texts
// compared below.
const QDateTime kInitial(QDate(2026, 3, 14), QTime(9, 5, 7));

TEST(DateTimeEdit, ShowsTheFixedFormatAndBuildsAHiddenPicker)
{
    DateTimeEdit edit(kInitial, nullptr);
    EXPECT_EQ(edit.displayFormat(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(edit.text(), "2026-03-14 09:05:07");
    EXPECT_TRUE(edit.calendarPopup());
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    ASSERT_NE(popup, nullptr);
    // The popup is a child of the field, so it is destroyed together with it and needs no delete
    // here.
    EXPECT_EQ(popup->parent(), &edit);
    EXPECT_EQ(popup->objectName(), "dateTimePickerPopup");
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->width(), 364);
    EXPECT_EQ(popup->year->minimum(), 1970);
    EXPECT_EQ(popup->year->maximum(), 2099);
    EXPECT_EQ(popup->calendar->firstDayOfWeek(), Qt::Monday);
    for (const char* name : {"dateTimePrevMonth", "dateTimeNextMonth", "dateTimeNow", "dateTimeConfirm"})
        EXPECT_NE(popup->findChild<QPushButton*>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(popup->hour->maximum(), 23);
    // Wrapping lets the minute box step from its last value round to its first; it does not carry
    // into the hour.
    EXPECT_TRUE(popup->minute->wrapping());
}

TEST(DateTimeEdit, TimeFieldsShowTwoDigitsAndMonthsInTheInterfaceLanguage)
{
    EXPECT_EQ(zeroPaddedText(7), "07");
    EXPECT_EQ(zeroPaddedText(23), "23");
    EXPECT_EQ(zeroPaddedText(0), "00");

    DateTimeEdit edit(kInitial, nullptr);
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    popup->loadFromDateTime(kInitial);
    EXPECT_EQ(popup->minute->text(), "05");
    // The test run uses the Simplified Chinese interface.
    ASSERT_NE(activeLanguage(), QLatin1String("en"));
    // The count is asserted before the items are read, because itemText(11) on a shorter list
    // would only give an empty text.
    ASSERT_EQ(popup->month->count(), 12);
    EXPECT_EQ(popup->month->itemText(0), QString::fromUtf8("1月"));
    EXPECT_EQ(popup->month->itemText(11), QString::fromUtf8("12月"));
    // The item data holds the month number from 1 to 12, one more than the index; the other tests
    // read the month from it, independent of language.
    EXPECT_EQ(popup->month->itemData(11).toInt(), 12);
}

// Puts the interface back into Simplified Chinese after a test changed it.
struct LanguageGuard {
    explicit LanguageGuard(const char* code) { installLanguage(*qApp, QString::fromLatin1(code)); }
    ~LanguageGuard() { installLanguage(*qApp, QStringLiteral("zh_CN")); }
};

TEST(DateTimeEdit, MonthNamesAndCalendarFollowTheInterfaceLanguage)
{
    struct Case {
        const char* language;
        const char* first;
        const char* last;
        QLocale locale;
    };
    // Both Chinese variants show the same month texts, so only the calendar's locale tells them
    // apart.
    const Case cases[] = {
        {"en", "Jan", "Dec", QLocale(QLocale::English, QLocale::UnitedStates)},
        {"zh_TW", "1月", "12月", QLocale(QLocale::Chinese, QLocale::Taiwan)},
        {"zh_CN", "1月", "12月", QLocale(QLocale::Chinese, QLocale::China)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The guard stands before the editor so that the picker is built under the case's
        // language. At the end of each round the editor is destroyed first, then zh_CN returns,
        // even after a failed check.
        const LanguageGuard language(c.language);
        DateTimeEdit edit(kInitial, nullptr);
        const DateTimeEdit::Popup* popup = edit.pickerPopup();
        EXPECT_EQ(popup->month->itemText(0), QString::fromUtf8(c.first));
        EXPECT_EQ(popup->month->itemText(11), QString::fromUtf8(c.last));
        EXPECT_EQ(popup->calendar->locale(), c.locale);
    }
}

TEST(DateTimeEdit, OpenPickerTogglesAndReloadsFromTheField)
{
    DateTimeEdit edit(kInitial, nullptr);
    edit.show();
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    edit.openPicker();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->calendar->selectedDate(), kInitial.date());
    EXPECT_EQ(popup->year->value(), 2026);
    EXPECT_EQ(popup->month->currentData().toInt(), 3);
    EXPECT_EQ(popup->second->value(), 7);
    // A second call while the popup is open closes it, so a test that wants it open again has to
    // close it first.
    edit.openPicker();
    EXPECT_FALSE(popup->isVisible());

    // The value is changed while the popup is closed; the next opening must show 2030 and 23 h,
    // not what was loaded before.
    edit.setDateTime(QDateTime(QDate(2030, 12, 1), QTime(23, 59, 0)));
    edit.openPicker();
    EXPECT_EQ(popup->year->value(), 2030);
    EXPECT_EQ(popup->hour->value(), 23);
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
}

TEST(DateTimeEdit, InvalidFieldValueOpensOnTheCurrentDate)
{
    DateTimeEdit edit(kInitial, nullptr);
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    // A null QDateTime has no date to show, so the picker falls back to today.
    popup->loadFromDateTime(QDateTime());
    EXPECT_EQ(popup->calendar->selectedDate(), QDate::currentDate());
    EXPECT_EQ(popup->year->value(), QDate::currentDate().year());
    // A loading flag left set would keep later picker edits from reaching the field, so it must be
    // cleared on the fallback path too.
    EXPECT_FALSE(popup->loading);
}

TEST(DateTimeEdit, EditsInThePickerReachTheFieldAtOnce)
{
    DateTimeEdit edit(kInitial, nullptr);
    edit.show();
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    edit.openPicker();
    // The spy starts after the picker has opened, so it counts just the edits that follow.
    QSignalSpy changed(&edit, &QDateTimeEdit::dateTimeChanged);

    popup->hour->setValue(17);
    // Only the hour changes; the date and 05:07 come from the values loaded at opening.
    EXPECT_EQ(edit.dateTime(), QDateTime(QDate(2026, 3, 14), QTime(17, 5, 7)));
    popup->calendar->setSelectedDate(QDate(2026, 3, 20));
    EXPECT_EQ(edit.dateTime(), QDateTime(QDate(2026, 3, 20), QTime(17, 5, 7)));
    // Two edits give two signals: one edit must not write to the field twice.
    EXPECT_EQ(changed.count(), 2);

    // Loading writes nothing back, and an unchanged pick is no change.
    popup->loadFromDateTime(edit.dateTime());
    popup->commitToOwner();
    EXPECT_EQ(changed.count(), 2);

    popup->minute->setValue(30);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    // Return closes the popup and keeps the edit made just before, along with the hour 17 from
    // earlier.
    EXPECT_EQ(edit.dateTime().time(), QTime(17, 30, 7));
}

TEST(DateTimeEdit, YearAndMonthSelectorsFollowAndTurnTheCalendarPage)
{
    DateTimeEdit edit(kInitial, nullptr);
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    popup->loadFromDateTime(kInitial);
    popup->year->setValue(2028);
    EXPECT_EQ(popup->calendar->yearShown(), 2028);
    // Index 6 is July, because index 0 is month 1; the next-month button then turns the page to 8.
    popup->month->setCurrentIndex(6);
    EXPECT_EQ(popup->calendar->monthShown(), 7);
    popup->findChild<QPushButton*>(QStringLiteral("dateTimeNextMonth"))->click();
    EXPECT_EQ(popup->calendar->monthShown(), 8);
    EXPECT_EQ(popup->month->currentData().toInt(), 8);
    // Now the other direction: turning the calendar page itself must move both selectors, here
    // across a year boundary.
    popup->calendar->setCurrentPage(2029, 1);
    EXPECT_EQ(popup->year->value(), 2029);
    EXPECT_EQ(popup->month->currentData().toInt(), 1);
    // Turning pages picks no day: the field keeps its value.
    EXPECT_EQ(edit.dateTime(), kInitial);
}

TEST(DateTimeEdit, KeysAndMouseOpenOnlyOurPicker)
{
    DateTimeEdit edit(kInitial, nullptr);
    edit.resize(300, 36);
    edit.show();
    DateTimeEdit::Popup* popup = edit.pickerPopup();
    QTest::keyClick(&edit, Qt::Key_F4);
    EXPECT_TRUE(popup->isVisible());
    // F4 toggles like openPicker(), even though the key goes to the field while the popup is open.
    QTest::keyClick(&edit, Qt::Key_F4);
    EXPECT_FALSE(popup->isVisible());
    QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(popup->isVisible());
    popup->hide();

    // Down alone steps the current section as usual.
    edit.setCurrentSection(QDateTimeEdit::YearSection);
    // Without Alt the key goes on to the normal stepping, so the selected year section drops from
    // 2026 to 2025.
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(edit.date().year(), 2025);

    // Ten pixels from the right edge lies on the drop-down arrow, the spot where Qt would open its
    // own calendar popup.
    const QPoint arrow(edit.width() - 10, edit.height() / 2);
    QTest::mouseClick(&edit, Qt::RightButton, {}, arrow);
    EXPECT_FALSE(popup->isVisible());
    // calendarPopup is switched on, so Qt could open a standard calendar here. Any calendar other
    // than the picker's must be absent or hidden.
    for (QCalendarWidget* calendar : edit.findChildren<QCalendarWidget*>())
        EXPECT_TRUE(calendar == popup->calendar || !calendar->isVisible()) << "the standard drop-down opened";
    QTest::mouseClick(&edit, Qt::LeftButton, {}, arrow);
    EXPECT_TRUE(popup->isVisible());
    popup->hide();
    // The picker's calendar sits deeper, inside the popup, so a direct calendar child could only
    // be one made for the standard drop-down.
    EXPECT_EQ(edit.findChild<QCalendarWidget*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
}

TEST(DateTimeEdit, PickerStaysInsideTheScreen)
{
    QScreen* screen = QApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    DateTimeEdit edit(kInitial, nullptr);
    edit.setFixedSize(300, 36);
    DateTimeEdit::Popup* popup = edit.pickerPopup();

    // Only about 50 pixels remain below the field's top and 100 to its right, too little for the
    // 364 wide popup, so it has to move both up and left.
    edit.move(area.right() - 100, area.bottom() - 50);
    edit.show();
    edit.openPicker();
    const QPoint top = edit.mapToGlobal(QPoint(0, 0));
    // Above the field the popup keeps a gap of 4 pixels. The max holds its top edge on the screen
    // when there is not enough room above either.
    EXPECT_EQ(popup->y(), std::max(area.top(), top.y() - popup->height() - 4));
    EXPECT_EQ(popup->x(), std::max(area.left(), area.right() - popup->width()));
    // An open popup would be closed by the next openPicker() instead of being placed anew.
    popup->hide();

    edit.move(area.left() + 10, area.top() + 10);
    edit.openPicker();
    // Near the top left corner there is room, so the popup takes its normal place: left edges
    // aligned, 4 pixels below the field.
    EXPECT_EQ(popup->pos(), edit.mapToGlobal(QPoint(0, edit.height() + 4)));
}

TEST(DateTimeEdit, TheSelectedDayStandsOutInBothThemes)
{
    for (const UiTheme theme : {UiTheme::Light, UiTheme::Dark}) {
        setCurrentTheme(theme, false);
        // Under the window's own sheet, whose table rules also reach the calendar.
        QWidget window;
        window.setStyleSheet(mainWindowStyleSheet(theme));
        DateTimeEdit edit(kInitial, &window);
        window.show();
        edit.openPicker();
        DateTimeEdit::Popup* popup = edit.pickerPopup();
        auto* view = popup->calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        ASSERT_NE(view, nullptr);
        // The calendar keeps its selection while the focus is elsewhere in the picker.
        popup->hour->setFocus();
        // Lets the focus change and pending style updates take effect before the view is drawn
        // into the image.
        QApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage();
        // Pixels must equal the theme's accent exactly, so blended text edges do not count.
        const QColor accent(theme == UiTheme::Dark ? "#f59e0b" : "#2f61e8");
        int accentPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) accentPixels += image.pixelColor(x, y) == accent;
        // One whole day cell, not a thin outline.
        EXPECT_GT(accentPixels, 300) << (theme == UiTheme::Dark ? "dark" : "light");
        // Closes the popup by toggling, before the field and its window go out of scope.
        edit.openPicker();
    }
    setCurrentTheme(UiTheme::Light, false);
}

} // namespace
} // namespace mirast::desktop
