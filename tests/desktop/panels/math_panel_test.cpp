/*
 * Exercises the formula channel panel together with a real Controller, mostly through clicks and
 * key presses on widgets found by object name. Rows live as drafts in the panel's table; applying
 * binds the bracketed names to channel ids and passes the definitions to the controller, which
 * checks, stores and publishes them as calculated channels. When the controller's channels change,
 * the panel reloads its applied rows and keeps its drafts. The tests follow this loop in both
 * directions: through the table, formula editor, chips and templates on one side, and the
 * controller's definitions, channels and readings on the other.
 */
#include "desktop/panels/math_panel.h"
#include "desktop/panels/math_formula_rules.h"

#include "desktop/controller/controller_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

// Registered while static objects are initialised, so it is in place before the tests run.
// GoogleTest owns and deletes the environment; the pointer exists only to make the call happen.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

using mirast::testing::makeChannel;

const QString kValid = QStringLiteral("公式与输入引用有效；点击应用后用于下一次采集");
const QString kApplied = QStringLiteral("已应用并保存；测量页点击“编辑显示”选择运算通道");
const QString kNotSaved = QStringLiteral("通道处理设置已应用，但本机保存失败");

// Channels share one device and one rate unless a test says otherwise, so they may be combined in
// a formula. The default rate shows up as 4800/1 in the option test.
ChannelDescriptor namedChannel(const std::string& id, const std::string& name, const std::string& device = "dev",
                               SampleRate rate = {})
{
    ChannelDescriptor channel = makeChannel(id, device, rate);
    channel.name = name;
    return channel;
}

class MathPanelTest : public ControllerTest {
protected:
    // The panel works on the controller it is given, so the tests create the controller first;
    // locals are destroyed in reverse order and the panel goes before it.
    std::unique_ptr<MathPanel> shownPanel(Controller& controller)
    {
        auto panel = std::make_unique<MathPanel>(controller);
        panel->resize(1000, 760);
        panel->show();
        return panel;
    }

    template <typename Widget>
    static Widget* part(QWidget& panel, const char* name)
    {
        // Names the missing widget in the failure. ASSERT cannot be used in a function that
        // returns a value, so a null result still reaches the caller.
        auto* widget = panel.findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    static void click(QWidget& panel, const char* name)
    {
        QTest::mouseClick(part<QPushButton>(panel, name), Qt::LeftButton);
    }

    static QString notice(QWidget& panel) { return part<QLabel>(panel, "mathNotice")->text(); }
    // Column 0 holds the check box, 1 the name with the row id in its user data, 2 the formula, 3
    // the unit and 4 the live value.
    static QTableWidget& table(QWidget& panel) { return *part<QTableWidget>(panel, "mathChannelsTable"); }
    static QString cell(QWidget& panel, int row, int column) { return table(panel).item(row, column)->text(); }
    static QLineEdit& editor(QWidget& panel) { return *part<QLineEdit>(panel, "mathFormulaEditor"); }

    // Replaces the formula key by key. Unlike setText(), this makes the line edit report the
    // change as a user's edit.
    static void type(QWidget& panel, const QString& formula)
    {
        QLineEdit& line = editor(panel);
        line.selectAll();
        QTest::keyClick(&line, Qt::Key_Backspace);
        for (const QChar c : formula) {
            if (c.unicode() < 0x80)
                QTest::keyClick(&line, c.toLatin1());
            else // typed as an input method would commit it
                QTest::sendKeyEvent(QTest::Click, &line, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    // The operator buttons are found by a marker property plus label, since the label alone could
    // match some other button.
    static QPushButton* operatorButton(QWidget& panel, const QString& label)
    {
        for (QPushButton* button : panel.findChildren<QPushButton*>())
            if (button->property("mathOpButton").toBool() && button->text() == label)
                return button;
        ADD_FAILURE() << label.toStdString();
        return nullptr;
    }

    // Null means that the snapshot has no entry for this id. The pointer leads into the snapshot's
    // list, so the tests look it up again after polling instead of keeping it.
    static const ChannelSnapshot* reading(const Controller& controller, const std::string& id)
    {
        for (const ChannelSnapshot& channel : controller.snapshot().channels)
            if (channel.id == id)
                return &channel;
        return nullptr;
    }

    // Leaves unit, inputs and the enabled flag at their defaults; tests that care about these set
    // them afterwards.
    static MathChannelDefinition row(const std::string& id, const std::string& name, const std::string& expression)
    {
        MathChannelDefinition definition;
        definition.id = id;
        definition.name = name;
        definition.expression = expression;
        return definition;
    }
};

using MathPanelFlow = MathPanelTest;
using MathPanelRows = MathPanelTest;
using MathPanelOptions = MathPanelTest;
using MathFormulaCard = MathPanelTest;

// Follows one formula the whole way: draft row, validation, apply, published channel, live value,
// and the lock on editing during acquisition.
TEST_F(MathPanelFlow, TypedFormulaIsValidatedAppliedAndComputedInTheAcquisition)
{
    auto controller = simulatorController();
    auto panel = shownPanel(*controller);
    EXPECT_EQ(part<QLabel>(*panel, "mathEditingLabel")->text(), QStringLiteral("请先添加或选择一条运算通道"));
    EXPECT_FALSE(editor(*panel).isEnabled());

    click(*panel, "addMathChannel");
    ASSERT_EQ(table(*panel).rowCount(), 1);
    EXPECT_EQ(cell(*panel, 0, 1), QStringLiteral("运算1"));
    // A new row starts with a reference to a source channel and takes over its unit, N, so it can
    // be validated straight away.
    EXPECT_EQ(editor(*panel).text(), QStringLiteral("[AI1]"));
    EXPECT_EQ(cell(*panel, 0, 3), QStringLiteral("N"));
    EXPECT_EQ(cell(*panel, 0, 4), QStringLiteral("未采集"));
    EXPECT_EQ(part<QLabel>(*panel, "mathEditingLabel")->text(), QStringLiteral("当前编辑：运算1"));

    QTest::keyClicks(&editor(*panel), " * 2");
    // Typing in the editor updates the table cell with each key, before validation or apply.
    EXPECT_EQ(cell(*panel, 0, 2), QStringLiteral("[AI1] * 2"));
    click(*panel, "validateMathChannels");
    EXPECT_EQ(notice(*panel), kValid);
    EXPECT_TRUE(controller->mathDefinitions().empty()); // validating stores nothing

    click(*panel, "applyMathChannels");
    EXPECT_EQ(notice(*panel), kApplied);
    ASSERT_EQ(controller->mathDefinitions().size(), 1u);
    // Copied, because the id is still needed after the controller has gone on to acquire data.
    const MathChannelDefinition applied = controller->mathDefinitions().front();
    EXPECT_EQ(applied.name, "运算1");
    EXPECT_EQ(applied.expression, "[AI1] * 2");
    EXPECT_EQ(applied.unit, "N");
    ASSERT_EQ(applied.inputs.size(), 1u);
    EXPECT_EQ(applied.inputs[0].symbol, "AI1");
    // The formula text keeps the readable name; the binding stores which channel id that name
    // stood for.
    EXPECT_EQ(applied.inputs[0].channelId, "sim-bridge/ch1");
    // The id is "math/" plus a UUID in lower case without braces, so it stays the same when the
    // row is renamed.
    const QRegularExpression uuidId(
        QStringLiteral("^math/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuidId.match(QString::fromStdString(applied.id)).hasMatch()) << applied.id;
    const auto& channels = controller->channels();
    // The output channel carries the definition's own id, which is how the live reading is found
    // below.
    const auto calculated = std::find_if(channels.begin(), channels.end(),
                                         [&](const ChannelDescriptor& c) { return c.id == applied.id; });
    ASSERT_NE(calculated, channels.end());
    EXPECT_TRUE(calculated->calculated);
    ASSERT_EQ(table(*panel).rowCount(), 1); // reloaded from the applied definitions, not doubled

    ASSERT_TRUE(controller->startPreview());
    // The acquisition delivers its samples over time, so the condition polls the controller on
    // each try and passes once the formula channel has a sample.
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        const ChannelSnapshot* math = reading(*controller, applied.id);
        return math && math->sampleCount > 0;
    }));
    EXPECT_FALSE(part<QPushButton>(*panel, "applyMathChannels")->isEnabled()); // nothing changes while acquiring
    EXPECT_FALSE(table(*panel).isEnabled());
    EXPECT_FALSE(part<QWidget>(*panel, "mathFormulaCard")->isEnabled());
    const ChannelSnapshot* math = reading(*controller, applied.id);
    EXPECT_TRUE(math->status.empty());
    // No poll lies between the lookup and this check, so the cell and the snapshot show the same
    // reading, with eight significant digits.
    EXPECT_EQ(cell(*panel, 0, 4), QString::number(math->value, 'g', 8));
    controller->stopPreview();
    EXPECT_TRUE(part<QPushButton>(*panel, "applyMathChannels")->isEnabled());
}

TEST_F(MathPanelFlow, ValidationShowsTheFormulaLanguagesMessageAndPosition)
{
    struct Case {
        const char* formula;
        QString notice;
    };
    // Positions count from 1 and point to where parsing stopped: "[a] +" has 5 characters, so the
    // missing operand is at 6. An unknown channel is reported just behind its bracket, so
    // "[nosuch]" with 8 characters gives 9. Errors about the formula as a whole carry the row's
    // name instead of a position.
    const std::vector<Case> cases{
        {"[a] + [b]", kValid},
        {"[a] +", QStringLiteral("缺少数值或输入变量（位置 6）")},
        {"[a] * (2", QStringLiteral("缺少右括号（位置 9）")},
        {"[nosuch] * 2", QStringLiteral("未知通道：[nosuch]（位置 9）")},
        {"2 + 3", QStringLiteral("运算1：公式中请至少引用一个通道")},
        {"[a] + [c]", QStringLiteral("运算1：所引用的通道必须来自同一时钟且采样率相同，不自动跨设备插值")},
    };
    // Channel c sits on another device and thus another clock, which makes "[a] + [c]" invalid
    // although both names are known.
    auto controller = fakeController({namedChannel("a", "a"), namedChannel("b", "b"), namedChannel("c", "c", "other")});
    auto panel = shownPanel(*controller);
    click(*panel, "addMathChannel");
    // The same row is reused for each formula, so a notice left over from the case before would
    // show up as a mismatch.
    for (const Case& test : cases) {
        type(*panel, QString::fromUtf8(test.formula));
        click(*panel, "validateMathChannels");
        EXPECT_EQ(notice(*panel), test.notice) << test.formula;
    }
    EXPECT_TRUE(controller->mathDefinitions().empty());

    type(*panel, QStringLiteral("[nosuch]")); // apply leaves the controller's own refusal on the notice
    click(*panel, "applyMathChannels");
    EXPECT_EQ(notice(*panel), QStringLiteral("未知通道：[nosuch]（位置 9）"));
    EXPECT_TRUE(controller->mathDefinitions().empty());
}

TEST_F(MathPanelFlow, FailedLocalSaveShowsTheWarningInsteadOfSuccess)
{
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    // A folder where the settings file should be: applying works, writing fails.
    const QString store = QSettings().fileName();
    QFile::remove(store);
    // QSettings cannot write its file where a directory of the same name stands.
    ASSERT_TRUE(QDir().mkpath(store));

    click(*panel, "addMathChannel");
    click(*panel, "applyMathChannels");
    // The definition is in force in the controller even though it could not be written to disk.
    EXPECT_EQ(controller->mathDefinitions().size(), 1u);
    EXPECT_EQ(notice(*panel), kNotSaved);

    panel->hide(); // the warning also replaces the delete text while the panel is hidden
    table(*panel).setCurrentCell(0, 1);
    click(*panel, "removeMathChannel");
    EXPECT_TRUE(controller->mathDefinitions().empty());
    EXPECT_EQ(notice(*panel), kNotSaved);
    // Clears the blocked path so that later tests can write their settings again.
    QDir(store).removeRecursively();
}

TEST_F(MathPanelFlow, DeletingAppliesOnlyRowsThatWereApplied)
{
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    click(*panel, "addMathChannel");
    click(*panel, "addMathChannel");
    ASSERT_EQ(table(*panel).rowCount(), 2);
    // The second row is the current one, since adding a row selects it.
    click(*panel, "removeMathChannel"); // unapplied: nothing reaches the controller
    EXPECT_EQ(table(*panel).rowCount(), 1);
    EXPECT_TRUE(notice(*panel).isEmpty());
    // Besides the empty notice, the controller's records must show that no apply took place.
    EXPECT_TRUE(linesOf(*controller, "channel_processing_applied").empty());

    click(*panel, "applyMathChannels");
    ASSERT_EQ(controller->mathDefinitions().size(), 1u);
    click(*panel, "removeMathChannel"); // the only row, applied: an empty list is applied
    EXPECT_TRUE(controller->mathDefinitions().empty());
    EXPECT_EQ(notice(*panel), QStringLiteral("已删除并保存运算通道"));
    EXPECT_EQ(table(*panel).rowCount(), 0);
}

TEST_F(MathPanelFlow, DeleteThatBreaksAnotherRowKeepsTheControllerUntilTheNextReload)
{
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    click(*panel, "addMathChannel");
    click(*panel, "addMathChannel");
    // The second row refers to the first by its name, so the two definitions depend on each other.
    type(*panel, QStringLiteral("[运算1] * 2"));
    click(*panel, "applyMathChannels");
    ASSERT_EQ(notice(*panel), kApplied);

    // Removing the first row leaves "[运算1]" without a target. The controller refuses the shortened
    // list and keeps both definitions, while the table already shows one row.
    table(*panel).setCurrentCell(0, 1);
    click(*panel, "removeMathChannel");
    EXPECT_EQ(notice(*panel), QStringLiteral("已从列表移除，请修正其余公式后点击“应用并保存”"));
    EXPECT_EQ(table(*panel).rowCount(), 1);
    EXPECT_EQ(controller->mathDefinitions().size(), 2u);

    // Renaming a channel to its own name is enough to trigger a reload. The applied rows come back
    // from the controller, so the refused deletion is undone in the table.
    ASSERT_TRUE(controller->renameChannel("a", QStringLiteral("a"))); // any channelsChanged
    ASSERT_EQ(table(*panel).rowCount(), 2);
    EXPECT_EQ(cell(*panel, 0, 1), QStringLiteral("运算1"));
}

TEST_F(MathPanelRows, ReloadKeepsUnappliedRowsAndRefreshesAppliedOnes)
{
    // Sets up one applied row with an unapplied edit and one pure draft, then forces a reload to
    // see what each of them keeps.
    auto controller = fakeController({namedChannel("a", "a"), namedChannel("b", "b")});
    auto panel = shownPanel(*controller);
    click(*panel, "addMathChannel");
    click(*panel, "applyMathChannels");
    type(*panel, QStringLiteral("[a] * 3")); // edit of an applied row, not applied
    click(*panel, "addMathChannel");
    type(*panel, QStringLiteral("[b] + 1"));
    table(*panel).item(1, 0)->setCheckState(Qt::Unchecked);
    // The id is kept to prove that the draft is the same row after the reload, not a new one with
    // equal texts.
    const QString draftId = table(*panel).item(1, 1)->data(Qt::UserRole).toString();

    // The reload replaces the applied row's edit "[a] * 3" with the applied "[a]". The draft keeps
    // its text "[b] + 1", although channel b is now called load.
    ASSERT_TRUE(controller->renameChannel("b", QStringLiteral("load")));
    ASSERT_EQ(table(*panel).rowCount(), 2);
    EXPECT_EQ(cell(*panel, 0, 2), QStringLiteral("[a]")); // the applied row shows what is applied
    EXPECT_EQ(table(*panel).item(1, 1)->data(Qt::UserRole).toString(), draftId);
    EXPECT_EQ(cell(*panel, 1, 1), QStringLiteral("运算2"));
    EXPECT_EQ(cell(*panel, 1, 2), QStringLiteral("[b] + 1"));
    EXPECT_EQ(table(*panel).item(1, 0)->checkState(), Qt::Unchecked);
    // The selection and the editor stay on the draft, so the user can go on typing where the
    // reload interrupted.
    EXPECT_EQ(table(*panel).currentRow(), 1);
    EXPECT_EQ(editor(*panel).text(), QStringLiteral("[b] + 1"));

    // The panel's own apply makes every row applied: nothing is doubled.
    click(*panel, "applyMathChannels");
    EXPECT_EQ(controller->mathDefinitions().size(), 2u);
    EXPECT_EQ(table(*panel).rowCount(), 2);
    controller->poll();
    EXPECT_EQ(cell(*panel, 1, 4), QStringLiteral("未应用/未启用")); // disabled: no output channel
}

TEST_F(MathPanelRows, CellEditsFollowTheEditorAndMessagesOfOthersStayOff)
{
    auto controller = fakeController({namedChannel("a", "a"), namedChannel("b", "b")});
    auto panel = shownPanel(*controller);
    // Channel a comes first in the list, so a start formula of "[b]" can only come from the
    // selection.
    controller->selectChannel("b");
    click(*panel, "addMathChannel"); // starts from the selected channel
    EXPECT_EQ(editor(*panel).text(), QStringLiteral("[b]"));

    // Changing the table item acts like an edit in the cell; the label above the editor must
    // follow it.
    table(*panel).item(0, 1)->setText(QStringLiteral("load"));
    EXPECT_EQ(part<QLabel>(*panel, "mathEditingLabel")->text(), QStringLiteral("当前编辑：load"));
    click(*panel, "addMathChannel");
    // Replaced chips are removed by deferred deletion, which does not run without an event loop.
    // Flushing it first keeps findChild from returning an old chip of the same name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* chip = panel->findChild<QPushButton*>(chipObjectName(table(*panel).item(0, 1)->data(Qt::UserRole).toString()));
    ASSERT_NE(chip, nullptr); // the renamed row is offered to the new one under its new name
    EXPECT_EQ(chip->property("channelToken").toString(), QStringLiteral("load"));

    // Edits also flow the other way, from the formula cell of the current row into the editor;
    // clearing the editor then empties the cell.
    table(*panel).item(1, 2)->setText(QStringLiteral("[load] + 1"));
    EXPECT_EQ(editor(*panel).text(), QStringLiteral("[load] + 1"));
    click(*panel, "clearMathFormula");
    EXPECT_TRUE(editor(*panel).text().isEmpty());
    EXPECT_TRUE(cell(*panel, 1, 2).isEmpty());

    // Device and recording notices belong to the status bar, not to this panel.
    emit controller->message(QStringLiteral("等待 TQX500 接入，插入 USB 后将自动连接。"));
    EXPECT_TRUE(notice(*panel).isEmpty());
}

TEST_F(MathPanelRows, NewRowTakesTheSmallestUnusedNumberAndSixteenIsTheLimit)
{
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    for (int i = 0; i < 3; ++i)
        click(*panel, "addMathChannel");
    // Removing the middle row leaves 运算1 and 运算3, so the next row is named 运算2 but is added at the
    // end, at index 2.
    table(*panel).setCurrentCell(1, 1);
    click(*panel, "removeMathChannel");
    click(*panel, "addMathChannel");
    EXPECT_EQ(cell(*panel, 2, 1), QStringLiteral("运算2"));
    table(*panel).item(0, 1)->setText(QStringLiteral(" 运算4 ")); // names compare trimmed
    click(*panel, "addMathChannel");
    // Renaming the first row freed number 1.
    EXPECT_EQ(cell(*panel, 3, 1), QStringLiteral("运算1"));
    click(*panel, "addMathChannel");
    // Now 1, 2 and 3 are taken, and 4 is too through the padded name, so the next free number is
    // 5.
    EXPECT_EQ(cell(*panel, 4, 1), QStringLiteral("运算5"));

    while (table(*panel).rowCount() < 16)
        click(*panel, "addMathChannel");
    // The click on a full table must add no row and show the limit instead.
    click(*panel, "addMathChannel");
    EXPECT_EQ(table(*panel).rowCount(), 16);
    EXPECT_EQ(notice(*panel), QStringLiteral("最多16个运算通道"));
}

TEST_F(MathPanelOptions, LabelsUnitsAndGroupsOfReferencableChannels)
{
    // Only this channel has a valid scale, so it alone shows its sensor unit; the other device
    // channels fall back to count.
    ChannelDescriptor a = namedChannel("a", "AI1", "dev1");
    a.scale.valid = true;
    a.sensor.unit = "kN";
    const ChannelDescriptor b = namedChannel("b", "AI1", "dev2", SampleRate{1, 2});
    const ChannelDescriptor c = namedChannel("c", "Load", "dev1");
    ChannelDescriptor filtered = namedChannel("f", "AI1 filtered", "dev1");
    // A filter output counts as a source, while the plain calculated channel added below is left
    // out: formula results are offered from the panel's rows, not from the controller's list.
    filtered.calculated = true;
    filtered.scale.revision = "butterworth8-lowpass-v1";
    ChannelDescriptor formulaOutput = namedChannel("math/x", "x", "math");
    formulaOutput.calculated = true;
    auto controller = fakeController({a, b, c, filtered, formulaOutput});
    MathPanel panel(*controller);
    // The name matches Load once trimmed and compared without case. That clash is why channel c is
    // shown with its device in front.
    panel.addRow(row("math/r1", " load ", "1"));
    MathChannelDefinition disabled = row("math/r2", "off", "1");
    // A disabled row yields no output to refer to, so it is missing from the expected options.
    disabled.enabled = false;
    panel.addRow(disabled);

    struct Expected {
        std::string id;
        const char* label;
        const char* unit;
        const char* groupKey;
        const char* groupTitle;
        bool isMath;
    };
    // Labels gain the device only where names clash: both AI1 channels and Load, but not the
    // filter output. The group key joins clock and rate as a fraction, so channels in one group
    // can be combined. A formula row without a unit shows 1.
    const std::vector<Expected> expected{
        {"a", "dev1 · AI1", "kN", "dev1/clock|4800/1", "dev1 · 4800 SPS", false},
        {"b", "dev2 · AI1", "count", "dev2/clock|1/2", "dev2 · 0.5 SPS", false},
        {"c", "dev1 · Load", "count", "dev1/clock|4800/1", "dev1 · 4800 SPS", false},
        {"f", "AI1 filtered", "count", "dev1/clock|4800/1", "dev1 · 4800 SPS", false},
        {"math/r1", "load", "1", "math", "数字运算", true},
    };
    // Passing -1 leaves out no row; a row index leaves out that row, so that a formula is not
    // offered its own result.
    const auto options = panel.availableChannelOptions(-1);
    ASSERT_EQ(options.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(options[i].id, expected[i].id);
        EXPECT_EQ(options[i].label, QString::fromUtf8(expected[i].label)) << i;
        EXPECT_EQ(options[i].unit, QString::fromUtf8(expected[i].unit)) << i;
        EXPECT_EQ(options[i].groupKey, QString::fromUtf8(expected[i].groupKey)) << i;
        EXPECT_EQ(options[i].groupTitle, QString::fromUtf8(expected[i].groupTitle)) << i;
        EXPECT_EQ(options[i].isMath, expected[i].isMath) << i;
    }
    const auto withoutRow = panel.availableChannelOptions(0); // the row's name no longer collides
    ASSERT_EQ(withoutRow.size(), 4u);
    EXPECT_EQ(withoutRow[2].label, QStringLiteral("Load"));
}

TEST_F(MathPanelOptions, DefinitionsBindBracketedLabelsButKeepStoredBindingsAndNeverThemselves)
{
    auto controller = fakeController({namedChannel("a", "AI1"), namedChannel("b", "AI2")});
    MathPanel panel(*controller);
    panel.addRow(row("math/r1", " twice ", "[AI1] * 2 "));
    MathChannelDefinition stored = row("math/r2", "kept", "[AI1] + [AI2]");
    // The stored binding points AI1 at channel b, although the channel with that name is a. Only a
    // deliberate mismatch shows whether the stored binding survives.
    stored.inputs = {{"AI1", "b"}};
    stored.unit = " kN ";
    panel.addRow(stored);
    // The row names itself in its formula. That reference stays unbound, while "[twice]" is bound
    // to the first row.
    panel.addRow(row("math/r3", "self", "[self] + [twice]"));

    const auto definitions = panel.definitions();
    ASSERT_EQ(definitions.size(), 3u);
    EXPECT_EQ(definitions[0].name, "twice");
    EXPECT_EQ(definitions[0].expression, "[AI1] * 2 "); // not trimmed
    ASSERT_EQ(definitions[0].inputs.size(), 1u);
    EXPECT_EQ(definitions[0].inputs[0].symbol, "AI1");
    EXPECT_EQ(definitions[0].inputs[0].channelId, "a");
    EXPECT_EQ(definitions[1].unit, "kN");
    // The stored input stays first, and only the missing AI2 is added from the formula text.
    ASSERT_EQ(definitions[1].inputs.size(), 2u);
    EXPECT_EQ(definitions[1].inputs[0].channelId, "b"); // stored, not replaced
    EXPECT_EQ(definitions[1].inputs[1].symbol, "AI2");
    // One input, not two: "[self]" gets no binding.
    ASSERT_EQ(definitions[2].inputs.size(), 1u);
    EXPECT_EQ(definitions[2].inputs[0].channelId, "math/r1");
    EXPECT_FALSE(definitions[0].lowPass);
}

TEST_F(MathFormulaCard, OperatorsWrapTheSelectionOrLeaveTheCursorBetweenTheirParts)
{
    struct Case {
        const char* text;
        int selectionStart; // -1: no selection, cursor at the end
        int selectionLength;
        const char* button;
        const char* result;
        int cursor;
    };
    // A function wraps the selected text, or leaves the cursor at its first argument: after
    // "[a]avg(" that is 3 + 4 = 7. A plain operator replaces the selection, so "[b]" gives way to
    // " + " and the cursor ends at 6. A cursor of -1 is not checked.
    const std::vector<Case> cases{
        {"[a] * 2", 0, 3, "abs()", "abs([a]) * 2", -1},
        {"", -1, 0, "abs()", "abs()", 4},
        {"", -1, 0, "min()", "min(, )", 4},
        {"[a]", -1, 0, "avg(,N)", "[a]avg(, 20)", 7},
        {"[a][b]", 3, 3, "+", "[a] + ", 6},
    };
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    panel->addRow(row("math/r1", "r", ""));
    // Selecting the row makes it the one being edited, so the button's result can be checked in
    // its formula cell too.
    table(*panel).setCurrentCell(0, 1);
    for (const Case& test : cases) {
        // setText() drops any selection and puts the cursor at the end, which is the starting
        // point for the cases with -1.
        editor(*panel).setText(QString::fromUtf8(test.text));
        if (test.selectionStart >= 0)
            editor(*panel).setSelection(test.selectionStart, test.selectionLength);
        QTest::mouseClick(operatorButton(*panel, QString::fromUtf8(test.button)), Qt::LeftButton);
        EXPECT_EQ(editor(*panel).text(), QString::fromUtf8(test.result)) << test.button;
        EXPECT_EQ(cell(*panel, 0, 2), QString::fromUtf8(test.result)) << test.button;
        if (test.cursor >= 0) {
            EXPECT_EQ(editor(*panel).cursorPosition(), test.cursor) << test.button;
        }
    }
    const auto buttons = panel->findChildren<QPushButton*>();
    // The total shows an operator button that was added or lost, which the cases above would miss.
    EXPECT_EQ(std::count_if(buttons.begin(), buttons.end(),
                            [](QPushButton* b) { return b->property("mathOpButton").toBool(); }),
              17);
}

TEST_F(MathFormulaCard, ChipOnAnEmptyTableCreatesTheFirstRowAndBindsTheChannel)
{
    // The ids and the devices differ on purpose: the object name comes from the id, the visible
    // label from device and name.
    auto controller = fakeController({namedChannel("dev1/ch 1", "AI1"), namedChannel("通道/2", "AI1", "dev2")});
    auto panel = shownPanel(*controller);
    auto* chip = part<QPushButton>(*panel, "mathChannelChip_dev1_ch_1");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("[dev · AI1] · count")); // same name on two devices
    EXPECT_EQ(chip->property("channelId").toString(), QStringLiteral("dev1/ch 1"));
    // The token is what gets inserted between brackets; the unit on the button's text is for
    // display only.
    EXPECT_EQ(chip->property("channelToken").toString(), QStringLiteral("dev · AI1"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("dev · AI1 (dev · 4800 SPS)\n点击插入到当前公式"));
    EXPECT_NE(panel->findChild<QPushButton*>(QStringLiteral("mathChannelChip_通道_2")), nullptr);

    // There is no row to insert into yet, so the click has to create one first. The new formula
    // holds the reference once, not a start formula plus the inserted token.
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_EQ(table(*panel).rowCount(), 1);
    EXPECT_EQ(cell(*panel, 0, 2), QStringLiteral("[dev · AI1]"));
    const auto definitions = panel->definitions();
    ASSERT_EQ(definitions[0].inputs.size(), 1u);
    // The label with the device in front must still lead back to the right one of the two AI1
    // channels.
    EXPECT_EQ(definitions[0].inputs[0].channelId, "dev1/ch 1");
}

TEST_F(MathFormulaCard, AnAmpersandInAChannelNameShowsOnItsChipAndMakesNoShortcut)
{
    auto controller = fakeController({namedChannel("dev1/ch 1", "R&D")});
    auto panel = shownPanel(*controller);
    auto* chip = part<QPushButton>(*panel, "mathChannelChip_dev1_ch_1");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("[R&&D] · count")); // a doubled ampersand shows one
    // A single ampersand in a button text makes Qt assign an Alt shortcut and hide the sign.
    EXPECT_TRUE(chip->shortcut().isEmpty());
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_EQ(table(*panel).rowCount(), 1);
    // The doubling is for display only; the formula needs the real name, otherwise it would not
    // match the channel.
    EXPECT_EQ(cell(*panel, 0, 2), QStringLiteral("[R&D]"));
}

TEST_F(MathFormulaCard, CurrentAndDisabledRowsAreNotOfferedAsChips)
{
    auto controller = fakeController({namedChannel("a", "a")});
    auto panel = shownPanel(*controller);
    panel->addRow(row("math/r1", "one", "[a]"));
    panel->addRow(row("math/r2", "two", "[a]"));
    // The first row becomes the edited one, so its chip must go while the second row's chip stays.
    table(*panel).setCurrentCell(0, 1);
    // Chips taken away are still children of the panel until their deferred deletion has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->findChild<QPushButton*>(QStringLiteral("mathChannelChip_math_r1")), nullptr);
    EXPECT_NE(panel->findChild<QPushButton*>(QStringLiteral("mathChannelChip_math_r2")), nullptr);

    // Unchecking a row other than the current one must rebuild the chips as well.
    table(*panel).item(1, 0)->setCheckState(Qt::Unchecked);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->findChild<QPushButton*>(QStringLiteral("mathChannelChip_math_r2")), nullptr);
}

TEST_F(MathFormulaCard, TemplatesPairChannelsOfOneClockAndRate)
{
    struct Case {
        const char* name;
        ChannelList channels;
        QString formula;
    };
    // The template needs two channels with the same clock and rate. In the last case a is alone on
    // d1, so the first matching pair is b and c. If no pair exists, the first channel is used
    // twice, which still gives a valid formula.
    const std::vector<Case> cases{
        {"one device", {namedChannel("a", "a"), namedChannel("b", "b")}, QStringLiteral("[a] + [b]")},
        {"single channel", {namedChannel("a", "a")}, QStringLiteral("[a] + [a]")},
        {"two rates", {namedChannel("a", "a"), namedChannel("b", "b", "dev", SampleRate{2400, 1})},
         QStringLiteral("[a] + [a]")},
        {"partner later", {namedChannel("a", "a", "d1"), namedChannel("b", "b", "d2"), namedChannel("c", "c", "d2")},
         QStringLiteral("[b] + [c]")},
    };
    for (const Case& test : cases) {
        auto controller = fakeController(test.channels);
        auto panel = shownPanel(*controller);
        auto* templates = part<QComboBox>(*panel, "mathTemplates");
        ASSERT_EQ(templates->count(), 11);
        templates->setCurrentIndex(2);
        // Setting the index from code does not emit activated, which Qt sends only for a user's
        // choice, so the test emits it.
        emit templates->activated(2);
        // The box returns to entry 0 after use, so it does not go on showing a template while the
        // formula is edited.
        EXPECT_EQ(templates->currentIndex(), 0) << test.name;
        ASSERT_EQ(table(*panel).rowCount(), 1) << test.name;
        EXPECT_EQ(cell(*panel, 0, 2), test.formula) << test.name;
        // The controller has to accept the result, which proves that the chosen channels really
        // share clock and rate.
        ASSERT_TRUE(controller->setMathChannels(panel->definitions())) << test.name;
    }
}

TEST_F(MathFormulaCard, NothingIsWrittenWithoutAnySourceChannel)
{
    // With no channel to refer to, adding a row, pressing an operator and choosing a template must
    // each leave the table empty.
    auto controller = fakeController({});
    auto panel = shownPanel(*controller);
    click(*panel, "addMathChannel");
    QTest::mouseClick(operatorButton(*panel, QStringLiteral("abs()")), Qt::LeftButton);
    auto* templates = part<QComboBox>(*panel, "mathTemplates");
    templates->setCurrentIndex(3);
    emit templates->activated(3);
    // The selector goes back to entry 0 even though no formula was written.
    EXPECT_EQ(templates->currentIndex(), 0);
    EXPECT_EQ(table(*panel).rowCount(), 0);
}

} // namespace
} // namespace mirast::desktop::testing
