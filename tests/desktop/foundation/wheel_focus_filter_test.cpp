/*
 * Checks that the mouse wheel changes a field only when that field has the focus, and otherwise
 * scrolls the form around it. The fixture installs the application-wide filter, builds a form too
 * tall for its scroll area and parks it halfway, with the focus on a plain line edit. The tests
 * then turn the wheel over one field after another and compare its value and the scroll position
 * before and after. Events are drained after each focus change or turn, before the results are
 * read.
 */
#include "desktop/foundation/wheel_focus_filter.h"

#include "support/gui/wheel_turn.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace mirast::desktop {
namespace {

using mirast::testing::turnWheel;

// Handling an event can post further ones, such as layout or focus changes, so a single pass may
// not be enough. The fixed number of passes keeps it from waiting forever.
void drainEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A form taller than its scroll area: one field of each kind between
// spacers, and a plain line edit that holds the focus at the start.
class WheelOverFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application owns the filter, so it outlives the test and the next SetUp gets the
        // same object back.
        filter = WheelFocusFilter::install(qApp);
        area = std::make_unique<QScrollArea>();
        area->setWidgetResizable(true);
        // The scroll area takes over the form, and the form's layout makes the fields its
        // children, so the raw pointers stay valid exactly as long as the area does.
        auto* form = new QWidget;
        auto* layout = new QVBoxLayout(form);
        plain = new QLineEdit;
        spin = new QSpinBox;
        spin->setRange(0, 100);
        // The middle of the range leaves room for a step in either direction.
        spin->setValue(50);
        real = new QDoubleSpinBox;
        real->setDecimals(3);
        real->setRange(0.0, 10.0);
        real->setValue(1.0);
        dateTime = new QDateTimeEdit(QDateTime(QDate(2026, 3, 15), QTime(12, 0)));
        combo = new QComboBox;
        combo->addItems({QStringLiteral("大于触发值"), QStringLiteral("小于触发值"), QStringLiteral("等于触发值")});
        layout->addWidget(plain);
        for (QWidget* field : std::initializer_list<QWidget*>{spin, real, dateTime, combo}) {
            layout->addSpacing(300);
            layout->addWidget(field);
        }
        // The gaps alone add up to 4 * 300 + 600 = 1800 pixels against an area 400 high, so there
        // is always something to scroll, even below the last field.
        layout->addSpacing(600);
        area->setWidget(form);
        area->resize(300, 400);
        area->show();
        area->activateWindow();
        plain->setFocus();
        drainEvents();
        // Comes after the events are drained, because the maximum is known only once the form is
        // laid out.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    }

    struct Field {
        const char* name;
        QWidget* widget;
        std::function<QString()> value;
    };
    // The readers capture the fixture and fetch the value when called, so the same entry serves
    // before and after a turn.
    std::vector<Field> fields() const
    {
        return {{"spin box", spin, [this] { return QString::number(spin->value()); }},
                {"double spin box", real, [this] { return QString::number(real->value()); }},
                {"date-time edit", dateTime, [this] { return dateTime->dateTime().toString(Qt::ISODate); }},
                {"combo box", combo, [this] { return combo->currentText(); }}};
    }

    WheelFocusFilter* filter = nullptr;
    std::unique_ptr<QScrollArea> area;
    QLineEdit* plain = nullptr;
    QSpinBox* spin = nullptr;
    QDoubleSpinBox* real = nullptr;
    QDateTimeEdit* dateTime = nullptr;
    QComboBox* combo = nullptr;
};

TEST_F(WheelOverFields, IsInstalledOnceOnTheApplication)
{
    EXPECT_EQ(filter->parent(), qApp);
    EXPECT_EQ(WheelFocusFilter::install(qApp), filter);
    EXPECT_EQ(qApp->findChildren<WheelFocusFilter*>().size(), 1);
}

TEST_F(WheelOverFields, UnfocusedFieldKeepsItsValueAndTheFormScrolls)
{
    for (const Field& field : fields()) {
        SCOPED_TRACE(field.name);
        const QString before = field.value();
        const int scrolled = area->verticalScrollBar()->value();
        turnWheel(field.widget, -2);
        drainEvents();
        EXPECT_EQ(field.value(), before);
        EXPECT_GT(area->verticalScrollBar()->value(), scrolled);
        EXPECT_FALSE(field.widget->hasFocus());
        EXPECT_TRUE(plain->hasFocus());
        // Back to the middle, so that the next field also has room to scroll.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    }
}

TEST_F(WheelOverFields, FocusedFieldTakesTheTurnAndTheFormStays)
{
    for (const Field& field : fields()) {
        SCOPED_TRACE(field.name);
        field.widget->setFocus();
        drainEvents();
        // Without the focus the turn would go to the form, and the checks below would fail for the
        // wrong reason.
        ASSERT_TRUE(field.widget->hasFocus());
        // A click into the field picks the part of the date the wheel steps.
        if (field.widget == dateTime)
            dateTime->setCurrentSection(QDateTimeEdit::DaySection);
        const QString before = field.value();
        const int scrolled = area->verticalScrollBar()->value();
        // Towards the user steps a combo box to its next item, away from the
        // user steps the others up (a date on the first of a month cannot step down).
        turnWheel(field.widget, field.widget == combo ? -1 : 1);
        drainEvents();
        EXPECT_NE(field.value(), before);
        EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    }
}

TEST_F(WheelOverFields, FieldsTakeTheFocusByClickOrTabButNotByWheel)
{
    for (const Field& field : fields()) {
        SCOPED_TRACE(field.name);
        // Strong focus covers Tab and click. Qt's usual policy for spin and combo boxes also
        // accepts the wheel, and the fixture sets none itself, so the change comes from the
        // filter.
        EXPECT_EQ(field.widget->focusPolicy(), Qt::StrongFocus);
    }
}

} // namespace
} // namespace mirast::desktop
