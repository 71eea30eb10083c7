/*
 * Drives a shared select-all filter through real widgets and checks when it selects the whole
 * number, when it leaves the cursor alone and when it forgets its target. The fixture parks the
 * focus on a plain line edit, so entering a numeric field is a true focus change that arms the
 * filter; a click then uses up the pending target and a key press drops it. Tests send simulated
 * input, drain the event loop and read the selection or the pending target. A QApplication must
 * already exist, since the filter hangs on it and outlives a single test's window.
 */
#include "desktop/foundation/numeric_select_all_filter.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

void drainEvents()
{
    // More than one pass, so that events posted while handling earlier ones are also delivered
    // before a test looks at the result.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// One shared filter as in the program, a window with a spin box, a double
// field and a plain line edit.
class NumericSelectAll : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If no filter exists yet, the first SetUp creates it and later ones find it by name. This
        // relies on the constructor setting that object name; otherwise filters would pile up on
        // the application.
        filter = qApp->findChild<NumericSelectAllFilter*>(QStringLiteral("mirastNumericSelectAllFilter"));
        if (!filter) filter = new NumericSelectAllFilter(qApp);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        spin = new QDoubleSpinBox;
        spin->setDecimals(3);
        spin->setRange(0, 100000);
        spin->setValue(1234.5);
        field = new QLineEdit(QStringLiteral("250"));
        // The integer validator is what makes this line edit count as numeric. setValidator takes
        // no ownership, so the field is made its parent.
        field->setValidator(new QIntValidator(0, 1000, field));
        plain = new QLineEdit(QStringLiteral("通道 1"));
        layout->addWidget(spin);
        layout->addWidget(field);
        layout->addWidget(plain);
        window->show();
        window->activateWindow();
        plain->setFocus();
        drainEvents();
    }
    void TearDown() override
    {
        // The widgets go first, since destroying them can still move the focus; whatever is
        // pending afterwards is cleared so that it can't reach the next test.
        window.reset();
        filter->clearPending();
    }

    static QLineEdit* inner(QAbstractSpinBox* box) { return box->findChild<QLineEdit*>(); }

    void click(QWidget* target, QPoint at)
    {
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        drainEvents();
    }

    NumericSelectAllFilter* filter = nullptr;
    std::unique_ptr<QWidget> window;
    // The layout hands these widgets to the window, so the pointers dangle once TearDown resets
    // it.
    QDoubleSpinBox* spin = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* plain = nullptr;
};

TEST_F(NumericSelectAll, IsOneNamedChildOfTheApplication)
{
    EXPECT_EQ(filter->parent(), qApp);
    EXPECT_EQ(filter->objectName(), QStringLiteral("mirastNumericSelectAllFilter"));
}

TEST_F(NumericSelectAll, FirstClickIntoASpinBoxSelectsAllAndTheNextPlacesTheCursor)
{
    QLineEdit* edit = inner(spin);
    click(edit, QPoint(8, edit->height() / 2));
    EXPECT_TRUE(spin->hasFocus());
    EXPECT_EQ(edit->selectedText(), spin->text());
    EXPECT_EQ(filter->targetEdit(), nullptr);

    // No focus change lies between the two clicks, so the filter isn't armed again and the click
    // clears the selection.
    click(edit, QPoint(8, edit->height() / 2));
    EXPECT_TRUE(edit->selectedText().isEmpty());
}

TEST_F(NumericSelectAll, FirstClickIntoAValidatedFieldSelectsAll)
{
    click(field, QPoint(4, field->height() / 2));
    EXPECT_EQ(field->selectedText(), QStringLiteral("250"));
}

TEST_F(NumericSelectAll, DragKeepsThePartialSelection)
{
    spin->clearFocus();
    plain->setFocus();
    QLineEdit* edit = inner(spin);
    const int y = edit->height() / 2;
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, y));
    // The move must end short of the last character, or the drag would select everything and look
    // just like select-all.
    QTest::mouseMove(edit, QPoint(40, y));
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, QPoint(40, y));
    drainEvents();
    EXPECT_FALSE(edit->selectedText().isEmpty());
    EXPECT_NE(edit->selectedText(), spin->text());
}

TEST_F(NumericSelectAll, OnlyEditableNumericFieldsAreArmed)
{
    auto* regex = new QLineEdit(window.get());
    regex->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), regex));
    auto* readOnly = new QLineEdit(window.get());
    readOnly->setValidator(new QDoubleValidator(readOnly));
    readOnly->setReadOnly(true);
    auto* readOnlySpin = new QSpinBox(window.get());
    readOnlySpin->setReadOnly(true);
    auto* disabledSpin = new QSpinBox(window.get());
    disabledSpin->setEnabled(false);
    struct Case {
        QWidget* widget;
        bool armed;
    };
    // The null row follows an armed one, so it also shows that losing the focus drops the target.
    const Case cases[] = {{plain, false},    {regex, false},        {readOnly, false}, {readOnlySpin, false},
                          {disabledSpin, false}, {field, true}, {spin, true},      {nullptr, false}};
    for (const Case& c : cases) {
        filter->onFocusChanged(c.widget);
        EXPECT_EQ(filter->targetEdit() != nullptr, c.armed) << (c.widget ? c.widget->metaObject()->className() : "none");
    }
    filter->onFocusChanged(spin);
    EXPECT_EQ(filter->targetSpinBox(), spin);
    filter->onFocusChanged(field);
    EXPECT_EQ(filter->targetSpinBox(), nullptr);
}

TEST_F(NumericSelectAll, TabbingInArmsAndTheFirstKeyDisarms)
{
    field->setFocus(Qt::TabFocusReason);
    drainEvents();
    EXPECT_EQ(filter->targetEdit(), field);
    // QLineEdit selects its own text on Tab focus; deselecting here lets the later checks catch a
    // selection made by the filter.
    field->deselect();
    QTest::keyClick(field, Qt::Key_End);
    EXPECT_EQ(filter->targetEdit(), nullptr);
    drainEvents();
    EXPECT_TRUE(field->selectedText().isEmpty());
    click(field, QPoint(4, field->height() / 2));
    EXPECT_TRUE(field->selectedText().isEmpty());
}

TEST_F(NumericSelectAll, TypingIntoATabbedInSpinBoxDisarms)
{
    // A spin box takes the keys itself and hands them to its line edit.
    spin->setFocus(Qt::TabFocusReason);
    drainEvents();
    ASSERT_EQ(filter->targetSpinBox(), spin);
    QTest::keyClick(spin, Qt::Key_End);
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_EQ(filter->targetEdit(), nullptr);
    QLineEdit* edit = inner(spin);
    click(edit, QPoint(8, edit->height() / 2));
    EXPECT_TRUE(edit->selectedText().isEmpty());
}

TEST_F(NumericSelectAll, RepeatedFocusKeepsOneMarkedInstallation)
{
    for (int i = 0; i < 5; ++i) {
        field->setFocus();
        drainEvents();
        plain->setFocus();
        drainEvents();
    }
    EXPECT_TRUE(field->property("_mirastNumericSelectAllInstalled").toBool());
    // A dynamic property that was never set reads as invalid, so this fails if the plain edit was
    // marked at all, even with false.
    EXPECT_FALSE(plain->property("_mirastNumericSelectAllInstalled").isValid());
    click(field, QPoint(4, field->height() / 2));
    EXPECT_EQ(field->selectedText(), QStringLiteral("250"));
}

} // namespace
} // namespace mirast::desktop
