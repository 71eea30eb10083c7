/*
 * Checks a duration field made of hour, minute and second boxes whose combined value is in
 * seconds. Setting a value limits it, rounds it to milliseconds and spreads it over the three
 * boxes without signals; reading it adds the boxes up again. The remaining tests cover the text of
 * the seconds box, which uses a decimal point whatever the process-wide locale, so LocaleGuard
 * sets that locale around them.
 */
#include "desktop/panels/duration_edit.h"

#include <QDoubleSpinBox>
#include <QLocale>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

struct Shown {
    int hours;
    int minutes;
    double seconds;
};

void expectShown(const DurationEdit& edit, const Shown& expected)
{
    EXPECT_EQ(edit.hours->value(), expected.hours);
    EXPECT_EQ(edit.minutes->value(), expected.minutes);
    EXPECT_DOUBLE_EQ(edit.seconds->value(), expected.seconds);
}

// Restores the process-wide default locale that a test changed.
class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(previous_); }

private:
    // Member initializers run before the constructor body, so this holds the old default locale
    // before setDefault replaces it.
    QLocale previous_ = QLocale();
};

TEST(DurationEdit, BuildsNamedFieldsWithRangesAndSuffixes)
{
    DurationEdit edit("acquisitionTaskPostSeconds", 5.0, nullptr);
    EXPECT_EQ(edit.objectName(), "acquisitionTaskPostSeconds");
    EXPECT_TRUE(edit.property("durationEdit").toBool());
    // Equal minimum and maximum sizes mean the field has a fixed size and does not stretch in a
    // layout.
    EXPECT_EQ(edit.minimumSize(), QSize(300, 36));
    EXPECT_EQ(edit.maximumSize(), QSize(300, 36));
    EXPECT_EQ(edit.hours->objectName(), "acquisitionTaskPostSeconds_hours");
    EXPECT_EQ(edit.minutes->objectName(), "acquisitionTaskPostSeconds_minutes");
    EXPECT_EQ(edit.seconds->objectName(), "acquisitionTaskPostSeconds_seconds");
    EXPECT_EQ(edit.hours->maximum(), 744);
    EXPECT_EQ(edit.minutes->maximum(), 59);
    EXPECT_DOUBLE_EQ(edit.seconds->maximum(), 59.999);
    EXPECT_EQ(edit.seconds->decimals(), 3);
    EXPECT_DOUBLE_EQ(edit.seconds->singleStep(), 1.0);
    EXPECT_EQ(edit.hours->suffix(), QString::fromUtf8(" 时"));
    EXPECT_EQ(edit.seconds->accessibleName(), QString::fromUtf8("秒"));
    EXPECT_DOUBLE_EQ(edit.value(), 5.0);

    // A null name counts as empty, so the boxes are still named, with the bare suffixes.
    DurationEdit unnamed(nullptr, 0.0, nullptr);
    EXPECT_EQ(unnamed.objectName(), "");
    EXPECT_EQ(unnamed.hours->objectName(), "_hours");
}

TEST(DurationEdit, SetValueSplitsLimitsAndRoundsToMillisecondsSilently)
{
    struct Case {
        double seconds;
        Shown shown;
    };
    // Rounding has to come before the split: 59.9995 becomes 60.000 and so 1 min 0 s, not 60 s in
    // a box that ends at 59.999. 1e9 is cut to 744 h = 2678400 s, and negative input gives zero.
    const Case cases[] = {
        {2678400.0, {744, 0, 0.0}},    {3661.0004, {1, 1, 1.0}},      {-5.0, {0, 0, 0.0}},
        {90.2346, {0, 1, 30.235}},     {1e9, {744, 0, 0.0}},          {59.9995, {0, 1, 0.0}},
        {7199.999, {1, 59, 59.999}},   {0.0005, {0, 0, 0.001}},
    };
    DurationEdit edit("d", 60.0, nullptr);
    QSignalSpy hours(edit.hours, &QSpinBox::valueChanged);
    QSignalSpy minutes(edit.minutes, &QSpinBox::valueChanged);
    QSignalSpy seconds(edit.seconds, &QDoubleSpinBox::valueChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        edit.setValue(c.seconds);
        expectShown(edit, c.shown);
    }
    // The boxes did change in the loop, but setValue must not report this as a user edit.
    EXPECT_EQ(hours.count() + minutes.count() + seconds.count(), 0);

    // A caller that already blocked a field keeps it blocked.
    edit.minutes->blockSignals(true);
    edit.setValue(120.0);
    EXPECT_TRUE(edit.minutes->signalsBlocked());
    // The hours box was not blocked before the call, so it must be unblocked again after it.
    EXPECT_FALSE(edit.hours->signalsBlocked());
}

TEST(DurationEdit, FieldsDoNotCarryIntoEachOther)
{
    DurationEdit edit("d", 0.0, nullptr);
    edit.hours->setValue(744);
    edit.minutes->setValue(59);
    edit.seconds->setValue(59.999);
    // Filled by hand, the boxes may exceed what setValue accepts: 2678400 + 3540 + 59.999 =
    // 2681999.999 s, returned without a limit.
    EXPECT_DOUBLE_EQ(edit.value(), 744 * 3600.0 + 59 * 60.0 + 59.999);
}

TEST(DurationEdit, SecondsTextDropsTrailingZerosAndUsesAPoint)
{
    struct Case {
        double value;
        const char* text;
    };
    // 10.0 makes sure that only zeros after the point are dropped: "10.000" becomes "10", not "1".
    const Case cases[] = {{1.5, "1.5"}, {2.0, "2"}, {0.25, "0.25"}, {0.0, "0"}, {59.999, "59.999"}, {10.0, "10"}};
    // German writes a decimal comma, so a text that followed the locale would read "1,5". The
    // guard comes before the field so that the boxes are created under this locale.
    const LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    DurationEdit edit("d", 0.0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cleanSecondsText(c.value, 3), QString::fromLatin1(c.text));
        edit.seconds->setValue(c.value);
        EXPECT_EQ(edit.seconds->text(), QString::fromLatin1(c.text) + QString::fromUtf8(" 秒"));
    }
}

TEST(DurationEdit, TypedSecondsParseWithAPointUnderEveryLocale)
{
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English),
                                  QLocale(QLocale::French, QLocale::France)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const LocaleGuard guard(locale);
        DurationEdit edit("d", 0.0, nullptr);
        edit.seconds->selectAll();
        QTest::keyClicks(edit.seconds, QStringLiteral("12.5"));
        // Turns the typed text into the value at once, without waiting for Enter or a focus
        // change.
        edit.seconds->interpretText();
        EXPECT_DOUBLE_EQ(edit.seconds->value(), 12.5);
        EXPECT_DOUBLE_EQ(edit.value(), 12.5);

        // A thousands-style text is no duration: "1.234" is 1.234 s, never 1234.
        edit.seconds->selectAll();
        QTest::keyClicks(edit.seconds, QStringLiteral("1.234"));
        edit.seconds->interpretText();
        // In German the point separates thousands, so a parser that followed the locale could read
        // 1234 here.
        EXPECT_DOUBLE_EQ(edit.seconds->value(), 1.234);
    }
}

} // namespace
} // namespace mirast::desktop
