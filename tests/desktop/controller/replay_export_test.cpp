/*
 * Checks the way from recorded sample blocks to CSV text and to plot points. Helpers build
 * channels and blocks in memory, and a block source hands the blocks one by one to writeReplayCsv
 * for a device, to exportReplayCsv for a path, or to replayChannelPoints. The tests hold these to
 * a few promises: numbers read back exactly, times count from the channel's first sample, a failed
 * export leaves the old file as it was, and no single write grows with the length of the
 * recording.
 */
#include "desktop/controller/replay_export.h"
#include "metadata_fixture.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>

namespace mirast::desktop {
namespace {

// The result of formatCsvNumber marks where the text ends, so the buffer needs no terminating
// zero.
std::string csvNumber(double v)
{
    char text[kCsvNumberChars];
    return std::string(text, formatCsvNumber(text, v));
}

SampleBlockPtr rawBlock(const std::string& id, std::uint64_t start, RawSamples codes, std::uint32_t flags = 0)
{
    auto b = std::make_shared<SampleBlock>();
    b->channelId = id;
    b->startIndex = start;
    b->rate = {1000, 1};
    b->flags = flags;
    b->samples = std::move(codes);
    return b;
}

// Borrows the header fields from a raw block without codes, then replaces the samples, which turns
// it into a block of computed values.
SampleBlockPtr valueBlock(const std::string& id, std::uint64_t start, ValueSamples values, std::uint32_t flags = 0)
{
    auto b = std::make_shared<SampleBlock>(*rawBlock(id, start, {}, flags));
    b->samples = std::move(values);
    return b;
}

ChannelDescriptor channel(const std::string& id, ScaleModel scale, std::string unit = "N")
{
    ChannelDescriptor d = testing::namedChannel(id, "dev", InputKind::bridge);
    d.rate = {1000, 1};
    d.scale = std::move(scale);
    d.sensor.unit = std::move(unit);
    return d;
}

ScaleModel factorScale(double factor, double offset)
{
    ScaleModel s;
    s.revision = "test";
    s.factor = factor;
    s.offset = offset;
    s.valid = true;
    return s;
}

struct Export {
    std::string text;
    std::string error;
};

// Runs an export into memory and returns either the text or the error, never both: on an exception
// the part already written is dropped. The ids are taken by value, so they outlive the request
// made from them.
Export exportOf(const ChannelList& channels, const SampleBlocks& blocks, std::vector<std::string> ids,
                QDateTime start = {}, double offset = 0.0)
{
    RecordingFile file;
    file.blocks = blocks;
    ReplayCsvRequest request{&channels, ids, start, offset};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        writeReplayCsv(buffer, request, replayBlockSource(file, nullptr));
    } catch (const std::exception& e) {
        return {"", e.what()};
    }
    return {buffer.data().toStdString(), ""};
}

// A plain split, not a CSV parser: a comma inside a quoted id or unit would shift the columns, so
// callers use names without one. Empty fields within a line are kept, which keeps the column
// numbers fixed.
std::vector<QStringList> rowsOf(const std::string& text)
{
    std::vector<QStringList> rows;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
        rows.push_back(line.split(','));
    return rows;
}

TEST(CsvNumber, PrintsSeventeenSignificantDigitsWithoutTrailingZeros)
{
    // Seventeen significant digits are enough to restore any double, which is why 0.1 shows its
    // rounding while 0.5 and the exact power of two stay short. The sign of a NaN is dropped, that
    // of an infinity is kept.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {0.5, "0.5"},
        {0.1, "0.10000000000000001"},
        {std::ldexp(1.0, -20), "9.5367431640625e-07"},
        {-8388608.0, "-8388608"},
        {1e300, "1.0000000000000001e+300"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {std::nan(""), "nan"},
        {-std::nan(""), "nan"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    // A user locale with a decimal comma and grouping changes nothing.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Returns null if the system lacks this locale. The C locale is then unchanged, and only the
    // Qt default puts the formatting to the test.
    const char* cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (const auto& c : cases)
        EXPECT_EQ(csvNumber(c.value), c.text) << c.text;
    // The C locale belongs to the whole process, and strtod in the other tests reads its decimal
    // point by it.
    if (cLocale)
        std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
}

TEST(CsvText, DoublesQuotesAndAlwaysQuotes)
{
    EXPECT_EQ(csvText("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(csvText("N"), "\"N\"");
    EXPECT_EQ(csvText(""), "\"\"");
    EXPECT_EQ(csvText("a,b"), "\"a,b\"");
}

// Every value read back from the file is bit for bit the sample's value.
TEST(ReplayCsv, ValuesReadBackBitIdentical)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-1e6, 1e6);
    std::uniform_int_distribution<std::int32_t> codes(-8388608, 8388607);
    ChannelDescriptor scaled = channel("dev/a", factorScale(0.000123456789, -3.3));
    ChannelDescriptor computed = channel("math/b", factorScale(1, 0));
    computed.calculated = true;
    SampleBlocks blocks;
    std::vector<double> expectedA;
    std::vector<double> expectedB;
    for (int b = 0; b < 20; ++b) {
        RawSamples raw;
        ValueSamples values;
        for (int i = 0; i < 50; ++i) {
            raw.push_back(codes(random));
            // The exponent runs from -20 to 19, so the values cover very small and very large
            // magnitudes and exercise both plain and exponent notation. The fixed seed makes a
            // failure repeatable.
            values.push_back(spread(random) * std::pow(10.0, static_cast<int>(random() % 40) - 20));
            expectedA.push_back(scaledValue(raw.back(), scaled.scale));
            expectedB.push_back(values.back());
        }
        blocks.push_back(rawBlock("dev/a", b * 50, raw));
        blocks.push_back(valueBlock("math/b", b * 50, values));
    }
    const Export e = exportOf({scaled, computed}, blocks, {"dev/a", "math/b"});
    ASSERT_EQ(e.error, "");
    const std::vector<QStringList> rows = rowsOf(e.text);
    ASSERT_EQ(rows.size(), 1 + expectedA.size() + expectedB.size());
    std::size_t a = 0;
    std::size_t b = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        ASSERT_EQ(row.size(), 8);
        const double value = std::strtod(row[5].toStdString().c_str(), nullptr);
        const double time = std::strtod(row[2].toStdString().c_str(), nullptr);
        // The id column keeps its quotes after the split, so they are part of the comparison. Each
        // channel has its own counter, so the check relies on the order within a channel but not
        // on how the two are interleaved.
        const double expected = row[0] == "\"dev/a\"" ? expectedA[a++] : expectedB[b++];
        // Comparing bits instead of values leaves no tolerance and would also tell 0 from -0. The
        // time check works because both channels start at index 0 with 1000 samples per second:
        // index 250 must read back as exactly 250 / 1000.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected)) << r;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(time),
                  std::bit_cast<std::uint64_t>(row[1].toDouble() / 1000.0)) << r;
    }
    EXPECT_EQ(a, expectedA.size());
    EXPECT_EQ(b, expectedB.size());
}

TEST(ReplayCsv, WritesTheHeaderColumnsAndQualityOfEachSample)
{
    // With factor 2 and offset 1, raw 1 becomes 3 and raw 60 becomes 121. Both 121 and the 120
    // left without the base offset are beyond the range of 100, so the quality of that row goes
    // from 4 to 12.
    ScaleModel table = factorScale(2.0, 1.0);
    table.outputRange = 100.0;
    table.baseOffset = 1.0;
    ChannelDescriptor quoted = channel("dev/\"q\"", table, "a\"b");
    // With a default scale the value column repeats the raw code, and the unit is written as
    // "count" although the descriptor says "N".
    ChannelDescriptor raw = channel("dev/raw", ScaleModel{});
    ChannelDescriptor computed = channel("math/c", factorScale(1, 0));
    computed.calculated = true;
    // The flag of a block applies to all its samples: 0.25 is a usable number but gets quality 16
    // like the NaN before it. The last block is empty and adds no row.
    const SampleBlocks blocks{
        rawBlock("dev/\"q\"", 10, {1, 60}, BlockFlag::kSimulated),
        rawBlock("dev/raw", 0, {-5}),
        valueBlock("math/c", 0, {std::nan(""), 0.25}, BlockFlag::kInvalidComputed),
        rawBlock("dev/\"q\"", 12, {}),
    };
    // Starting at 999 ms makes the next sample, 1 ms later, carry into the seconds: 12:00:01.000.
    const QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0, 999), Qt::LocalTime);
    // math/c is asked for first and twice, yet its rows come last and only once: the request
    // selects channels, it neither orders nor repeats them.
    const std::vector<std::string> ids{"math/c", "dev/\"q\"", "dev/raw", "math/c"};
    const Export e = exportOf({quoted, raw, computed}, blocks, ids, start, 0.0);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.text, "channel_id,sample_index,record_time_s,timestamp,raw_value,value,unit,quality\n"
                      "\"dev/\"\"q\"\"\",10,0,2024-03-01 12:00:00.999,1,3,\"a\"\"b\",4\n"
                      "\"dev/\"\"q\"\"\",11,0.001,2024-03-01 12:00:01.000,60,121,\"a\"\"b\",12\n"
                      "\"dev/raw\",0,0,2024-03-01 12:00:00.999,-5,-5,\"count\",0\n"
                      "\"math/c\",0,0,2024-03-01 12:00:00.999,nan,nan,\"N\",16\n"
                      "\"math/c\",1,0.001,2024-03-01 12:00:01.000,0.25,0.25,\"N\",16\n");

    // Samples timed before the time origin are written at 0; without a start
    // time the timestamp column stays empty.
    const Export late = exportOf({quoted, raw, computed}, blocks, {"dev/\"q\""}, {}, 1.0);
    EXPECT_EQ(late.text, "channel_id,sample_index,record_time_s,timestamp,raw_value,value,unit,quality\n"
                         "\"dev/\"\"q\"\"\",10,0,,1,3,\"a\"\"b\",4\n"
                         "\"dev/\"\"q\"\"\",11,0,,60,121,\"a\"\"b\",12\n");
}

TEST(ReplayCsv, RefusesChannelsThatAreNotRecorded)
{
    // An empty selection and a selection with one unknown id are both refused as a whole. A known
    // channel without blocks is no error and gives just the header.
    const ChannelList channels{channel("dev/a", factorScale(1, 0))};
    EXPECT_EQ(exportOf(channels, {}, {}).error, "请选择记录中的通道");
    EXPECT_EQ(exportOf(channels, {}, {"dev/a", "dev/x"}).error, "请选择记录中的通道");
    EXPECT_EQ(exportOf(channels, {}, {"dev/a"}).text,
              "channel_id,sample_index,record_time_s,timestamp,raw_value,value,unit,quality\n");
}

bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ReplayCsv, FailedExportKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    ASSERT_TRUE(writeFileBytes(path, "previous"));
    const ChannelList channels{channel("dev/a", factorScale(1, 0))};
    RecordingFile file;
    const std::vector<std::string> ids{"dev/a"};
    ReplayCsvRequest request{&channels, ids, {}, 0.0};
    // Fails after two samples have already been handed over, so the old file can only survive if
    // it is not overwritten while the export runs.
    const ReplayBlockSource failing = [](const ReplayBlockVisitor& visit) {
        visit(rawBlock("dev/a", 0, {1, 2}));
        throw std::runtime_error("Recording changed after opening");
    };
    EXPECT_THROW(exportReplayCsv(path, request, failing), std::runtime_error);
    EXPECT_EQ(fileBytes(path), "previous");
    EXPECT_THROW(exportReplayCsv(dir.filePath("missing/out.csv"), request, replayBlockSource(file, nullptr)),
                 std::runtime_error);

    // A short export stays in the file's buffer until the commit; a disk that
    // refuses those bytes fails the export instead of cutting the file short.
    file.blocks.push_back(rawBlock("dev/a", 0, std::vector<std::int32_t>(40, 7)));
    std::string thrown;
    {
        // Forty rows of at least 23 bytes make more than 900, well over the limit of 256. The
        // inner scope lifts the limit before the results are checked, and the message is copied
        // out because the exception ends with its handler.
        const testing::FileSizeLimit limit(256);
        ASSERT_TRUE(limit.active());
        try {
            exportReplayCsv(path, request, replayBlockSource(file, nullptr));
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
    }
    EXPECT_EQ(thrown, "导出写入失败");
    EXPECT_EQ(fileBytes(path), "previous");
}

// Counts what reaches the file and remembers the largest single write.
class CountingDevice : public QIODevice {
public:
    qint64 total = 0;
    qint64 largestWrite = 0;
    qint64 writes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Claims to have taken everything, so the writer never sees a short write and each call counts
    // as one complete write.
    qint64 writeData(const char*, qint64 size) override
    {
        total += size;
        largestWrite = std::max(largestWrite, size);
        ++writes;
        return size;
    }
};

// Ten minutes of sixteen channels go out block by block: no write is larger
// than the writer's own buffer, however long the recording.
TEST(ReplayCsv, LongRecordingStreamsWithBoundedBuffer)
{
    constexpr int kChannels = 16;
    constexpr std::uint64_t kRate = 100;
    constexpr std::uint64_t kBlock = 50;
    ChannelList channels;
    std::vector<std::string> ids;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(channel("dev/ch" + std::to_string(c), factorScale(0.001, 0)));
        channels.back().rate = {kRate, 1};
        ids.push_back(channels.back().id);
    }
    std::uint64_t handed = 0;
    const ReplayBlockSource source = [&](const ReplayBlockVisitor& visit) {
        // Blocks are made only when the source is asked for them, 50 samples per channel in turn,
        // so the test itself does not hold the recording in memory either.
        for (std::uint64_t start = 0; start < 600 * kRate; start += kBlock)
            for (int c = 0; c < kChannels; ++c) {
                auto b = std::make_shared<SampleBlock>();
                b->channelId = ids[c];
                b->startIndex = start;
                b->rate = {kRate, 1};
                b->samples = RawSamples(kBlock, static_cast<std::int32_t>(start));
                handed += kBlock;
                visit(b);
            }
    };
    CountingDevice device;
    device.open(QIODevice::WriteOnly);
    writeReplayCsv(device, {&channels, ids, {}, 0.0}, source);
    EXPECT_EQ(handed, 16u * 600u * kRate);
    // 960000 rows of 25 bytes or more come to at least 24 MB, so a writer that gathered everything
    // first would far exceed this limit. The count of writes confirms that the data left in
    // several pieces.
    EXPECT_LE(device.largestWrite, 1100 * 1024);
    EXPECT_GT(device.writes, 10);
}

TEST(ReplayPoints, GapsFollowMissingIndicesFlagsAndUnscalableSamples)
{
    ChannelDescriptor c = channel("math/c", factorScale(1, 0));
    c.calculated = true;
    RecordingFile file;
    // Times count from index 5, so index 8 lies at 0.003 s. The first block is flagged; index 7 is
    // NaN and is left out, which puts a gap before index 8; index 9 is missing, which puts one
    // before 10; and 11 follows directly but is flagged. The block of the other channel neither
    // adds a point nor breaks the line.
    file.blocks = {
        valueBlock("math/c", 5, {1.0, 2.0}, BlockFlag::kGapBefore),
        valueBlock("other", 0, {9.0}),
        valueBlock("math/c", 7, {std::nan(""), 3.0}),
        valueBlock("math/c", 10, {4.0}),
        valueBlock("math/c", 11, {5.0}, BlockFlag::kGapBefore),
    };
    // The old content must be replaced, not added to. The list then runs parallel to the points,
    // without the NaN.
    std::vector<double> raw{42.0};
    const std::vector<PlotPoint> points = replayChannelPoints(c, replayBlockSource(file, nullptr), &raw);
    ASSERT_EQ(points.size(), 5u);
    const bool gaps[] = {true, false, true, true, true};
    const double times[] = {0.0, 0.001, 0.003, 0.005, 0.006};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].gap, gaps[i]) << i;
        EXPECT_DOUBLE_EQ(points[i].t, times[i]) << i;
    }
    EXPECT_EQ(raw, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0}));
    // A recording that begins at index 3 without a flag has no gap before its first point: a later
    // start alone does not count as missing samples. Passing null for the raw list is allowed.
    ChannelDescriptor plain = channel("math/c", factorScale(1, 0));
    file.blocks = {valueBlock("math/c", 3, {1.0})};
    EXPECT_FALSE(replayChannelPoints(plain, replayBlockSource(file, nullptr), nullptr).front().gap);
}

} // namespace
} // namespace mirast::desktop
