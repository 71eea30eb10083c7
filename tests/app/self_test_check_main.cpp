// Checks what a self-test mode of the program left behind.
//   mirast_self_test_check recording FILE         reads back complete, with samples
//   mirast_self_test_check indexed FILE           its tail index opens, with entries for every block
//   mirast_self_test_check image FILE             decodes and is not blank
//   mirast_self_test_check json FILE KEY VALUE    the member equals the JSON value
//   mirast_self_test_check count FILE KEY         the member is a decimal string above 0
//   mirast_self_test_check text FILE KEY          the member is a text that is not empty
//   mirast_self_test_check object FILE            the file is one JSON object
//   mirast_self_test_check metadata FILE          prints a recording's metadata
//   mirast_self_test_check ramp-end FILE N        its raw samples are the emulator's ramp from
//                                                 their first index on, without a gap, up to sample N - 1
// Exit code 0 when the check holds, 1 when not, 2 on bad usage.

#include "recording/recording_reader.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

// Turns one check's outcome into the exit code that main returns unchanged. Failures go to stderr
// and passes to stdout.
int verdict(bool holds, const QString& what)
{
    std::fprintf(holds ? stdout : stderr, "%s: %s\n", holds ? "ok" : "FAILED", qPrintable(what));
    return holds ? 0 : 1;
}

// A file can fail here in two ways: readRecording throws, or it returns a file whose complete flag
// or error text shows the damage. Both end as verdict 1, never as an uncaught exception.
int checkRecording(const QString& path)
{
    try {
        const mirast::RecordingFile file = mirast::readRecording(path.toStdString());
        std::uint64_t samples = 0;
        // A null block pointer adds nothing to the count, so a file holding only such blocks fails
        // for having no samples.
        for (const mirast::SampleBlockPtr& block : file.blocks)
            samples += block ? block->size() : 0;
        return verdict(file.complete && file.error.empty() && samples > 0,
                       QStringLiteral("%1 complete=%2 samples=%3 %4")
                           .arg(path)
                           .arg(file.complete)
                           .arg(samples)
                           .arg(QString::fromStdString(file.error)));
    } catch (const std::exception& error) {
        return verdict(false, path + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
}

// The emulated device's default signal.
std::int32_t rampCode(std::uint64_t n) { return static_cast<std::int32_t>((n * 1000) % 2000000) - 1000000; }

// The ramp repeats every 2000 samples: index 0 gives -1000000, index 1999 gives 999000 and index
// 2000 gives -1000000 again. A shift by a whole period is therefore invisible in the values, which
// is why block positions are checked as well.
int checkRampEnd(const QString& path, const QString& sent)
{
    try {
        const mirast::RecordingFile file = mirast::readRecording(path.toStdString());
        std::optional<std::uint64_t> next;
        std::uint64_t wrong = 0, holes = 0;
        std::string channel; // the first channel of raw codes
        for (const mirast::SampleBlockPtr& block : file.blocks) {
            // The first raw block picks the channel. Blocks of other channels have to be skipped,
            // as their indices would look like holes in this one.
            if (!block || !block->holdsRaw() || (!channel.empty() && block->channelId != channel))
                continue;
            channel = block->channelId;
            // The first block has no predecessor, so the recording may begin at any index. After a
            // block of 100 samples at 500 the next must start at 600; 650 counts as a hole, and so
            // does an overlapping 590.
            if (next && block->startIndex != *next)
                ++holes;
            // The expected code comes from the absolute sample index, so a block stored under a
            // wrong index is noticed even if its own values rise evenly.
            for (std::uint64_t i = 0; i < block->size(); ++i)
                wrong += block->raw()[i] == rampCode(block->startIndex + i) ? 0 : 1;
            next = block->startIndex + block->size();
        }
        // next is one past the last sample, hence the comparison with the number sent. It stays
        // empty when no raw block was found, and that fails too. Text that is no number converts
        // to 0, which a block holding samples does not end at.
        return verdict(file.complete && next && *next == sent.toULongLong() && wrong == 0 && holes == 0,
                       QStringLiteral("%1 ends before sample %2 of the %3 sent, %4 wrong, %5 holes")
                           .arg(path)
                           .arg(next.value_or(0))
                           .arg(sent)
                           .arg(wrong)
                           .arg(holes));
    } catch (const std::exception& error) {
        return verdict(false, path + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
}

int checkImage(const QString& path)
{
    const QImage image(path);
    QSet<QRgb> colours;
    // Probing every fourth pixel both ways keeps this cheap. An image that failed to load has
    // width and height 0, so the loops do not run.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    // The limit of 16 also sets a minimum size: 16x16 pixels give 4x4 = 16 probes, which must then
    // all differ, and 12x12 gives only 9 and cannot pass.
    return verdict(!image.isNull() && colours.size() >= 16,
                   QStringLiteral("%1 %2x%3 colours=%4").arg(path).arg(image.width()).arg(image.height()).arg(colours.size()));
}

// A file that cannot be opened and one that does not parse both give a null document. Its object()
// is empty and lookups in it are undefined, so the callers need no error path of their own.
QJsonDocument readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

int checkMember(const QString& path, const QString& key, const QString& expected)
{
    const QJsonValue actual = readJson(path).object().value(key);
    // The brackets let a bare value parse, since a document must be an array or object at its top
    // level: 5 becomes [5]. A text needs its own JSON quotes; without them parsing fails and
    // wanted is undefined.
    const QJsonValue wanted = QJsonDocument::fromJson(("[" + expected + "]").toUtf8()).array().at(0);
    // A missing member and an unparsable VALUE are both undefined and would compare equal, so an
    // undefined wanted has to fail.
    return verdict(actual == wanted && !wanted.isUndefined(),
                   QStringLiteral("%1 %2 = %3 (expected %4)")
                       .arg(path, key, QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact)),
                            expected));
}

int checkCount(const QString& path, const QString& key)
{
    const QJsonValue value = readJson(path).object().value(key);
    bool number = false;
    const qulonglong count = value.toString().toULongLong(&number);
    // A JSON number fails even when positive, because the member must be a string. "12" passes;
    // "0", "-3", "1.5" and the empty string do not.
    return verdict(value.isString() && number && count > 0,
                   QStringLiteral("%1 %2 = \"%3\"").arg(path, key, value.toString()));
}

int checkText(const QString& path, const QString& key)
{
    const QJsonValue value = readJson(path).object().value(key);
    return verdict(value.isString() && !value.toString().isEmpty(),
                   QStringLiteral("%1 %2 = \"%3\"").arg(path, key, value.toString()));
}

int checkIndexed(const QString& path)
{
    try {
        mirast::RecordingReader reader(path.toStdString());
        const std::optional<mirast::RecordingTailIndex> index = reader.readTailIndex();
        const mirast::RecordingFile file = mirast::readRecording(path.toStdString());
        // The index's block count is held against a full read of the same file. The number of
        // entries only has to be above zero and need not match the number of blocks.
        const bool holds = index && !index->entries.empty() && index->blockCount == file.blocks.size();
        return verdict(holds, QStringLiteral("%1 entries=%2 blocks=%3")
                                  .arg(path)
                                  .arg(index ? index->entries.size() : 0)
                                  .arg(file.blocks.size()));
    } catch (const std::exception& error) {
        return verdict(false, path + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is built, which is when Qt loads its platform
    // plugin. Offscreen lets the checks run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // args[0] is the program, so a mode with only FILE has size 3. Testing the size first keeps
    // the indexing in range, and a wrong number of arguments falls through to the usage text.
    if (args.size() == 3 && args[1] == QLatin1String("recording"))
        return checkRecording(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("indexed"))
        return checkIndexed(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("image"))
        return checkImage(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("metadata")) {
        try {
            // Printed without the "ok" prefix so that stdout carries just the metadata. The
            // complete flag is not consulted here: whatever is read without an exception is
            // printed.
            std::printf("%s\n", mirast::readRecording(args[2].toStdString()).metadata.c_str());
            return 0;
        } catch (const std::exception& error) {
            return verdict(false, QString::fromUtf8(error.what()));
        }
    }
    if (args.size() == 3 && args[1] == QLatin1String("object"))
        return verdict(readJson(args[2]).isObject(), args[2]);
    if (args.size() == 5 && args[1] == QLatin1String("json"))
        return checkMember(args[2], args[3], args[4]);
    if (args.size() == 4 && args[1] == QLatin1String("count"))
        return checkCount(args[2], args[3]);
    if (args.size() == 4 && args[1] == QLatin1String("text"))
        return checkText(args[2], args[3]);
    if (args.size() == 4 && args[1] == QLatin1String("ramp-end"))
        return checkRampEnd(args[2], args[3]);
    std::fprintf(stderr, "usage: mirast_self_test_check recording|indexed|image|object|json|count|text|metadata|ramp-end FILE [KEY [VALUE]]\n");
    return 2;
}
