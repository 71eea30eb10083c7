#pragma once

#include "desktop/controller/metadata_fixture.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "support/replay_recording.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mirast::testing {

// A calculated channel at 10 samples per second: its recorded values are
// shown unscaled, so readings can be compared with the samples written.
inline ChannelDescriptor tenHertzChannel(const std::string& id)
{
    ChannelDescriptor d = mathChannel(id);
    d.rate = {10, 1};
    return d;
}

inline SampleBlock valueBlock(const std::string& id, std::uint64_t start, std::vector<double> values,
                              std::uint32_t flags = 0)
{
    SampleBlock block;
    block.channelId = id;
    block.startIndex = start;
    block.rate = {10, 1};
    block.flags = flags;
    block.samples = ValueSamples(values.begin(), values.end());
    return block;
}

// Writes a recording of the channels and blocks, finished or cut off.
inline void writeRecording(const QString& path, const ChannelList& channels, const std::vector<SampleBlock>& blocks)
{
    ReplayRecordingBuilder builder(desktop::nativePath(path), metadataFor(channels).toStdString(), {4, true, true});
    for (const SampleBlock& block : blocks)
        builder.add(block);
    builder.finish();
}

inline std::unique_ptr<desktop::MainWindow> makeReplayWindow(const QString& language = QStringLiteral("zh_CN"))
{
    QSettings().clear();
    desktop::installLanguage(*qApp, language);
    desktop::setCurrentTheme(desktop::UiTheme::Light, false);
    return std::make_unique<desktop::MainWindow>(
        nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
}

} // namespace mirast::testing
