/*
 * Runs a MultipointSession on a controller with a scripted source and checks what each capture
 * leaves in the draft, in the returned result and in the status texts. A capture needs a running
 * preview; feed() then queues one block of raw samples, and finish() polls the controller and
 * collects from the session until the capture has ended. The tests follow accepted, rejected and
 * refused captures, and a natural zero that belongs to no row.
 */
#include "desktop/panels/multipoint_session.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/foundation/i18n.h"

#include <cmath>

namespace mirast::desktop::testing {
namespace {

// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

class MultipointSessionTest : public CalibrationFolderTest {
protected:
    std::unique_ptr<MultipointSession> session(Controller& controller)
    {
        // The callback holds this, so a session must not outlive statuses_. In ScriptedCapture the
        // session is a member of the derived class and is destroyed before this list.
        return std::make_unique<MultipointSession>(controller, [this](const QString& text) { statuses_ << text; });
    }

    // Polls until the running capture has ended.
    static std::optional<MultipointSession::Finished> finish(Controller& controller, MultipointSession& session,
                                                            bool useNaturalZero = false)
    {
        std::optional<MultipointSession::Finished> finished;
        // If the wait gives up, the optional stays empty, so callers assert on it before reading
        // the result.
        eventually([&] {
            controller.poll();
            finished = session.collect(useNaturalZero);
            return finished.has_value();
        });
        return finished;
    }

    QString lastStatus() const { return statuses_.isEmpty() ? QString() : statuses_.back(); }
    QStringList statuses_;
};

// A bridge input at 10 S/s, so that a one-second capture takes ten samples
// that the test hands in.
class ScriptedCapture : public MultipointSessionTest {
protected:
    void SetUp() override
    {
        MultipointSessionTest::SetUp();
        clock_.setStep(std::chrono::nanoseconds(0)); // no capture deadline passes while the test works
        controller_ = fakeController({mirast::testing::makeChannel("dev/ch1", "dev", SampleRate{10, 1})});
        controller_->selectChannel("dev/ch1");
        session_ = session(*controller_);
        // Two rows are enough to have one with an accepted point and one without; valid indexes
        // are 0 and 1.
        session_->draft.captures.resize(2);
        ASSERT_TRUE(controller_->startPreview());
    }

    void feed(std::int32_t code, std::uint32_t flags = 0)
    {
        // Ten equal samples at 10 S/s fill the one-second window, and their mean is exactly the
        // code, which lets the tests compare doubles with EXPECT_EQ. Successive blocks start at 0,
        // 10, 20, so a gap comes only from the flags.
        source_->queueRead({mirast::testing::makeRawBlock("dev/ch1", next_, RawSamples(10, code), SampleRate{10, 1},
                                                          flags)});
        next_ += 10;
    }

    // Members are destroyed in reverse order: the session goes before the controller it was built
    // on.
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<MultipointSession> session_;
    std::uint64_t next_ = 0;
};

TEST_F(ScriptedCapture, AcceptedPointFillsItsRowAndOneCaptureRunsAtATime)
{
    ASSERT_EQ(session_->capture(false, 0, 0.0), MultipointSession::CaptureStart::started);
    EXPECT_EQ(lastStatus(), uiText("正在采集原始码，请保持载荷稳定……"));
    // The draft turns dirty when the capture starts, before any sample has arrived.
    EXPECT_TRUE(session_->draft.calibrationDirty);
    // Row 0 is still capturing, so these calls are ignored and the target checked below remains 0.
    EXPECT_EQ(session_->capture(false, 1, 0.0), MultipointSession::CaptureStart::ignored);
    EXPECT_EQ(session_->capture(false, 5, 0.0), MultipointSession::CaptureStart::ignored);
    feed(1500);
    const auto finished = finish(*controller_, *session_);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->accepted);
    EXPECT_EQ(finished->target, 0);
    EXPECT_EQ(finished->shown.status, "10 / " + uiText("已采集"));
    ASSERT_TRUE(session_->draft.captures[0]);
    EXPECT_EQ(session_->draft.captures[0]->mean, 1500.0);
    EXPECT_EQ(lastStatus(), uiText("该点已采集，请施加下一加载点的载荷。"));
    EXPECT_FALSE(session_->draft.capturing());
}

// A recapture that the controller refuses or the engine rejects must not
// cost the row the point it already had.
TEST_F(ScriptedCapture, RefusedOrRejectedRecaptureKeepsTheAcceptedPoint)
{
    ASSERT_EQ(session_->capture(false, 0, 0.0), MultipointSession::CaptureStart::started);
    feed(1500);
    ASSERT_TRUE(finish(*controller_, *session_));

    // Invalid data: rejected, the row goes on showing the kept point.
    ASSERT_EQ(session_->capture(false, 0, 0.0), MultipointSession::CaptureStart::started);
    // The code differs from 1500, so a rejected reading that leaked into the row would change the
    // mean.
    feed(9999, BlockFlag::kInvalid);
    const auto rejected = finish(*controller_, *session_);
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(rejected->accepted);
    EXPECT_FALSE(rejected->shownRejected);
    EXPECT_EQ(rejected->shown.measured, "1500.000");
    ASSERT_TRUE(session_->draft.captures[0]);
    EXPECT_EQ(session_->draft.captures[0]->mean, 1500.0);
    EXPECT_EQ(lastStatus(), uiText("%1（已保留此前接受的读数）").arg(uiText("采集期间数据无效，本点未接受")));

    // Acquisition stopped: the controller refuses to start, the point stays.
    controller_->stopPreview();
    // The spy is attached after stopPreview(), so only messages from the refused capture are
    // counted.
    QSignalSpy messages(controller_.get(), &Controller::message);
    EXPECT_EQ(session_->capture(false, 0, 0.0), MultipointSession::CaptureStart::refused);
    EXPECT_EQ(lastStatus(), uiText("未能开始采集，请检查下方设备提示并重新开始预览。"));
    EXPECT_FALSE(messages.isEmpty()) << "the controller's own reason goes to the status bar";
    EXPECT_FALSE(session_->draft.capturing());
    ASSERT_TRUE(session_->draft.captures[0]);
    EXPECT_EQ(session_->draft.captures[0]->mean, 1500.0);

    // A row without an earlier point shows the rejection itself.
    ASSERT_TRUE(controller_->startPreview());
    ASSERT_EQ(session_->capture(false, 1, 0.0), MultipointSession::CaptureStart::started);
    // The refused capture used up no block, so this one starts at 20, right after the last; the
    // flag alone reports the loss.
    feed(2000, BlockFlag::kGapBefore);
    const auto dropped = finish(*controller_, *session_);
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->shownRejected);
    EXPECT_EQ(dropped->shown.status, "10 / " + uiText("丢帧，未接受"));
    EXPECT_FALSE(session_->draft.captures[1]);
    EXPECT_EQ(lastStatus(), uiText("采集窗口有测量条件报警或丢帧，该点未接受；请排除异常后重新采集。"));
}

TEST_F(ScriptedCapture, NaturalZeroIsKeptApartFromTheRows)
{
    // A natural zero has no row, hence -1; the result names kNaturalZero as its target instead.
    ASSERT_EQ(session_->capture(true, -1, 0.0), MultipointSession::CaptureStart::started);
    feed(-250);
    const auto finished = finish(*controller_, *session_, true);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->target, CalibrationDraft::kNaturalZero);
    EXPECT_EQ(session_->draft.naturalZero, -250.0);
    EXPECT_EQ(lastStatus(), uiText("自然零点已采集：") + "-250.000 count");
    EXPECT_FALSE(session_->draft.captures[0]);
    // Both rows are still empty, so having the zero does not complete the draft.
    EXPECT_FALSE(session_->draft.complete(controller_->selectedChannel(), true));
}

} // namespace
} // namespace mirast::desktop::testing
