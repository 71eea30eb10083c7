#pragma once

#include "engine/segment_writer.h"
#include "recording/recording_writer.h"

namespace mirast {

// The recording writer seen as a task recorder's segment writer. It refers
// to the writer without owning it; the engine's task slot owns both.
class RecordingSegmentWriter : public SegmentWriter {
public:
    explicit RecordingSegmentWriter(RecordingWriter& writer) : writer_(writer) {}

    void start(const std::filesystem::path& path, const std::string& metadata) override
    {
        writer_.start(path, metadata);
    }
    void enqueue(SampleBlockPtr block) override { writer_.enqueue(std::move(block)); }
    void finish() override { writer_.finish(); }
    void abort(std::string reason) override { writer_.abort(std::move(reason)); }
    SegmentWriterStatus status() const override
    {
        RecordingStatus status = writer_.status();
        return {status.state, std::move(status.error), status.refusedBlocks, std::move(status.refusal),
                status.blocksWritten};
    }

private:
    RecordingWriter& writer_;
};

} // namespace mirast
