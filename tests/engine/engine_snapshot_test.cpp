/*
 * Checks two things about the snapshot types: what equality and default construction yield, and
 * how deep a copy goes. Both tests work on plain values, with no engine running.
 */
#include "engine/engine_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mirast {
namespace {

TEST(EngineSnapshot, RequestEqualityAndDefaults)
{
    struct Case {
        PlotRequest a;
        PlotRequest b;
        bool equal;
    };
    // Id order counts and the number is compared exactly, so {"a", "b"} differs from {"b", "a"}
    // and 5.0 from 5.0000001.
    const Case cases[] = {
        {{{"a", "b"}, 5.0}, {{"a", "b"}, 5.0}, true},
        {{{"a", "b"}, 5.0}, {{"b", "a"}, 5.0}, false},
        {{{"a"}, 5.0}, {{"a"}, 5.0000001}, false},
        {{{}, 0.0}, {{}, 0.0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal);
    const std::vector<PlotRequest> one = {cases[0].a};
    EXPECT_NE(one, (std::vector<PlotRequest>{cases[0].a, cases[0].a}));

    const EngineSnapshot snapshot;
    EXPECT_EQ(snapshot.elapsed, -1.0);
    EXPECT_FALSE(snapshot.running);
    EXPECT_EQ(snapshot.recording.state, RecordingState::kIdle);
    EXPECT_EQ(snapshot.task.state, TaskState::kIdle);
    EXPECT_FALSE(snapshot.spectrum);
    TaskRecordingStatus task;
    // Runs past both ends of the active range: 1 to 3 are active, while 0 and 4 to 6 are not.
    for (std::int32_t state = 0; state <= 6; ++state) {
        task.state = state;
        EXPECT_EQ(task.active(), state >= 1 && state <= 3) << state;
    }
}

TEST(EngineSnapshot, CopiesShareTheSpectrumAndOwnEverythingElse)
{
    EngineSnapshot snapshot;
    auto spectrum = std::make_shared<AmplitudeSpectrum>();
    spectrum->amplitudes = {1.0, 2.0};
    snapshot.spectrum = spectrum;
    snapshot.channels.push_back(ChannelSnapshot{});
    snapshot.channels[0].points.push_back(PlotPoint{1.0, 2.0, false, false});
    snapshot.tasks["t"].message = "x";

    EngineSnapshot copy = snapshot;
    EXPECT_EQ(copy.spectrum.get(), spectrum.get());
    // Writes go through the copy, so the original must still hold 2.0 and "x"; only the spectrum
    // pointer is common to both.
    copy.channels[0].points[0].value = 5.0;
    copy.tasks["t"].message = "y";
    EXPECT_EQ(snapshot.channels[0].points[0].value, 2.0);
    EXPECT_EQ(snapshot.tasks["t"].message, "x");

    copy = copy; // NOLINT: copy assignment to itself leaves the object unchanged
    EXPECT_EQ(copy.channels[0].points[0].value, 5.0);
    EXPECT_EQ(copy.spectrum.get(), spectrum.get());
}

} // namespace
} // namespace mirast
