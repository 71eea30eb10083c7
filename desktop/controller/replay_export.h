#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_block.h"
#include "recording/recording_reader.h"
#include "recording/replay_archive.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mirast::desktop {

// Hands every block of the open recording, in file order, to the visitor.
using ReplayBlockVisitor = std::function<void(const SampleBlockPtr&)>;
using ReplayBlockSource = std::function<void(const ReplayBlockVisitor&)>;

// The archive re-reads a large file block by block; a small one is walked in
// memory. `file` must outlive the source.
ReplayBlockSource replayBlockSource(const RecordingFile& file, std::shared_ptr<const ReplayArchive> archive);

// Every sample of one channel scaled by its own recorded scale; samples that
// scale to no finite value leave a gap. `rawValues`, when given, receives the
// raw value of each point.
std::vector<PlotPoint> replayChannelPoints(const ChannelDescriptor& channel, const ReplayBlockSource& source,
                                           std::vector<double>* rawValues);

// Room for the longest number formatCsvNumber writes.
inline constexpr std::size_t kCsvNumberChars = 32;
// 17 significant digits in general notation, whatever the user's locale;
// nan, inf and -inf for what is not finite. Returns the end of the text.
char* formatCsvNumber(char* out, double value);
// Double quotes doubled, the whole enclosed in double quotes.
QString csvText(const QString& text);

inline constexpr char kCsvHeader[] = "channel_id,sample_index,record_time_s,timestamp,raw_value,value,unit,quality\n";

struct ReplayCsvRequest {
    const ChannelList* replayChannels = nullptr;
    std::span<const std::string> channelIds;
    QDateTime replayStart; // invalid: no timestamp column content
    double replayStartOffset = 0.0;
};

// Writes the CSV of the requested channels to `out` as the blocks arrive.
// Throws std::invalid_argument "请选择记录中的通道" for an empty list or an id
// that is not recorded, std::runtime_error "导出写入失败" when a write fails,
// and whatever reading the blocks throws.
void writeReplayCsv(QIODevice& out, const ReplayCsvRequest& request, const ReplayBlockSource& source);
// The same into a file that is replaced only when everything was written.
// Throws std::runtime_error "无法创建导出文件", with the system's reason and the
// folder, when the file cannot be opened.
void exportReplayCsv(const QString& fileName, const ReplayCsvRequest& request, const ReplayBlockSource& source);

} // namespace mirast::desktop
