/*
 * Gives the recording tests their common tools: catching errors as text, comparing blocks bit by
 * bit, a clock under test control, a second way to decode a file, and a folder per test.
 * decodeFile() walks a file with the format functions and without RecordingReader, so the writer's
 * output can be checked apart from the reader. ManualClock shares its counters between the test
 * and the threads that read it, under one mutex and one condition variable.
 */
#pragma once

#include "recording/recording_format.h"
#include "recording/recording_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::testing {

// Returns the text of the exception, or an empty string if nothing was thrown, so comparing with a
// non-empty text also proves that `f` threw. Only exceptions derived from std::exception are
// caught.
template <typename F> std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Like errorOf, but a file fault must arrive as a runtime error: readers and
// the archive's queries catch only those.
template <typename F> std::string runtimeErrorOf(F&& f)
{
    // The narrower type has to be caught first, as the second handler would take it too. A
    // std::out_of_range, for example, is a logic error and comes back with the prefix, so it
    // cannot equal the expected text.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a runtime error: ") + e.what();
    }
    return {};
}

// Comparing bits tells 0.0 from -0.0 and finds a NaN equal to itself, both unlike ==.
inline std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

inline void expectSameBits(const SampleBlock& a, const SampleBlock& b)
{
    EXPECT_EQ(a.channelId, b.channelId);
    EXPECT_EQ(a.startIndex, b.startIndex);
    EXPECT_EQ(a.rate.numerator, b.rate.numerator);
    EXPECT_EQ(a.rate.denominator, b.rate.denominator);
    EXPECT_EQ(a.flags, b.flags);
    // These two assertions guard the access below: both blocks must hold the same kind of samples
    // and equally many. A failure leaves only this helper, and the calling test goes on.
    ASSERT_EQ(a.holdsRaw(), b.holdsRaw());
    ASSERT_EQ(a.size(), b.size());
    if (a.holdsRaw()) {
        EXPECT_EQ(a.raw(), b.raw());
    } else {
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(bitsOf(a.values()[i]), bitsOf(b.values()[i])) << i;
        }
    }
    EXPECT_EQ(a.timeAnchor.has_value(), b.timeAnchor.has_value());
    if (a.timeAnchor && b.timeAnchor) {
        EXPECT_EQ(bitsOf(*a.timeAnchor), bitsOf(*b.timeAnchor));
    }
    EXPECT_EQ(a.tag, b.tag);
    EXPECT_EQ(a.samplePeriod, b.samplePeriod);
}

// A steady clock that moves only when the test says so.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now()
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        called_.notify_all();
        // Time and call number are copied before the wait, because the mutex is free while a call
        // is held. advance() may then move the clock and other threads may read it, but the held
        // call still returns the time at which it came in and still knows its own number.
        const auto time = time_;
        const int call = calls_;
        called_.wait(lock, [&] { return held_ != call; });
        return time;
    }
    // The `count`-th read (counted from the first) returns only once release() is called.
    void holdCall(int count)
    {
        std::lock_guard lock(mutex_);
        held_ = count;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Calls are numbered from 1, so 0 holds none.
        held_ = 0;
        called_.notify_all();
    }
    void advance(std::chrono::milliseconds step)
    {
        std::lock_guard lock(mutex_);
        time_ += step;
    }
    int calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Blocks until the clock has been read `count` times in all.
    void waitForCalls(int count)
    {
        std::unique_lock lock(mutex_);
        called_.wait(lock, [&] { return calls_ >= count; });
    }
    RecordingWriter::Clock function()
    {
        // Refers to this clock, which must outlive whatever keeps the function.
        return [this] { return now(); };
    }

private:
    std::mutex mutex_;
    std::condition_variable called_;
    std::chrono::steady_clock::time_point time_{std::chrono::hours(1)};
    int calls_ = 0;
    int held_ = 0;
};

// A recording file taken apart with the format functions alone.
struct DecodedRecord {
    RecordingLocation location;
    SampleBlockPtr block;
};

struct DecodedFile {
    std::uint32_t version = 0;
    std::string metadata;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> frames; // type and file offset
    std::vector<DecodedRecord> records;
    std::optional<std::vector<RecordingIndexEntry>> tailIndex;
    std::uint64_t tailIndexOffset = 0;
    std::optional<mra::Footer> footer;
    std::string error; // the frame error that ended the walk
};

inline DecodedFile decodeFile(const std::filesystem::path& path)
{
    DecodedFile file;
    std::ifstream in(path, std::ios::binary);
    mra::Bytes magic(8);
    in.read(reinterpret_cast<char*>(magic.data()), 8);
    file.version = mra::versionFromMagic(magic);
    std::uint64_t offset = 8;
    mra::Bytes frame;
    // Ends at the first frame that cannot be read, leaving its error in `file.error`, or after the
    // footer with no error. A type without a branch here is still listed in `frames` but not
    // decoded.
    for (;;) {
        file.error = mra::readFrame(in, frame);
        if (!file.error.empty())
            break;
        const std::uint8_t type = frame[0];
        const auto payload = mra::framePayload(frame);
        file.frames.emplace_back(type, offset);
        if (type == mra::FrameType::kMetadata) {
            file.metadata.assign(payload.begin(), payload.end());
        } else if (type == mra::FrameType::kCompressedMetadata) {
            file.metadata = mra::decodeMetadataFrame(payload);
        } else if (type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage) {
            mra::Bytes content(payload.begin(), payload.end());
            if (type == mra::FrameType::kCompressedPage)
                mra::decodePage(payload, content);
            // decodePageBlock() moves `position` on to the next block, so the loop has no step of
            // its own, and the location must be taken before the call.
            for (std::uint64_t position = 0; position < content.size();) {
                const RecordingLocation location{offset, static_cast<std::uint32_t>(position)};
                file.records.push_back({location, mra::decodePageBlock(content, position, file.version)});
            }
        } else if (type == mra::FrameType::kTailIndex) {
            file.tailIndex = mra::decodeTailIndexFrame(payload);
            file.tailIndexOffset = offset;
        } else if (type == mra::FrameType::kFooter) {
            file.footer = mra::decodeFooter(payload, file.version);
            EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
            break;
        }
        // `frame` holds type, length and payload; the 4 are the checksum behind them. Metadata
        // "{}" gives 7 + 4, which moves the offset from 8 to 19.
        offset += frame.size() + 4;
    }
    return file;
}

inline mra::Bytes fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take every byte as it is, white space included. A file that cannot
    // be opened gives an empty result.
    return mra::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const mra::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        // Null outside a running test, so a TempDir can only be made within one. The clock count
        // in the name keeps apart the folders of a test that makes several, such as one per case.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("mirast-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        // With an error code the removal does not throw on a file system error, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace mirast::testing
