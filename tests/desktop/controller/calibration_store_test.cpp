/*
 * Exercises the naming, writing, reading and checking of calibration files against real files on
 * disk. A channel built by channelOf goes into calibrationFile, which yields a path; writeJson or
 * the raw writeBytes puts content there, and the readers either return it or throw. Failures are
 * compared by their exact text, so a changed message breaks these tests as surely as a changed
 * rule. The state the tests share is the MIRAST_CALIBRATION_DIR variable, which must be set before
 * a path is asked for and is cleared after each test.
 */
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/file_failure.h"
#include "desktop/controller/loading_file_check.h"
#include "desktop/foundation/i18n.h"
#include "support/file_size_limit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace mirast::desktop {
namespace {

// Every test gets its own calibration folder through the environment.
class CalibrationStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs against a folder that
        // could not be created.
        ASSERT_TRUE(dir_.isValid());
        qputenv("MIRAST_CALIBRATION_DIR", dir_.path().toUtf8());
    }
    // The variable belongs to the whole process, while the folder is deleted together with the
    // fixture. Without this, later code in the same process would be pointed at a path that is
    // gone.
    void TearDown() override { qunsetenv("MIRAST_CALIBRATION_DIR"); }

    // Works out the expected file stem on its own instead of asking the code under test: the
    // SHA-256 of id, slash and serial as lower-case hex. For the default channel the hashed text
    // is "dev-1/ch2/SN-42", and the stem is 64 characters long.
    static QString key(const std::string& id, const std::string& serial)
    {
        const std::string text = id + "/" + serial;
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
    }
    // Goes around writeJson so that content no save would produce can be put on disk. WriteOnly
    // truncates, so a short case leaves no tail of a longer one before it, and the file is closed
    // on return, before a reader opens it. The fatal assertion requires a void return type.
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir_;
};

// Id and serial are fixed, so the channels built here share one file stem and differ only in the
// suffix their input settings lead to. The sensor's other fields keep their defaults, which the
// binding test relies on.
ChannelDescriptor channelOf(InputKind input, std::optional<double> limit, bool direct,
                            BridgeType bridge = BridgeType::full)
{
    ChannelDescriptor c;
    c.id = "dev-1/ch2";
    c.deviceId = "dev-1";
    c.sensor.serial = "SN-42";
    c.input = input;
    c.voltageLimit = limit;
    c.directVoltage = direct;
    c.bridgeType = bridge;
    c.rate = {1000, 1};
    c.gain = 1;
    c.inputCalibrationRevision = "cal-v1";
    return c;
}

TEST_F(CalibrationStoreTest, FileNamesFollowInputKindBridgeTypeAndVoltageLimit)
{
    // suffix is what calibrationFile must add to the stem, nameplate what voltageNameplateFile
    // must add.
    struct Case {
        ChannelDescriptor channel;
        const char* suffix;
        const char* nameplate;
    };
    // A limit of 10.0 gives the same name as no limit at all, while other limits are written in
    // front: 0.5 becomes ".0.5v". One third shows that the number is cut to ten digits. For
    // voltage inputs the direct flag chooses between voltage-points and lvdt, and the bridge type
    // has no effect, as the 5.0 case with a half bridge shows. Nameplate names carry neither limit
    // nor bridge type.
    const Case cases[] = {
        {channelOf(InputKind::bridge, std::nullopt, false), ".json", ".lvdt-nameplate.json"},
        {channelOf(InputKind::bridge, std::nullopt, false, BridgeType::half), ".half-bridge.json",
         ".lvdt-nameplate.json"},
        {channelOf(InputKind::bridge, std::nullopt, false, BridgeType::quarter), ".quarter-bridge.json",
         ".lvdt-nameplate.json"},
        {channelOf(InputKind::engineering, std::nullopt, false), ".json", ".input-3-nameplate.json"},
        {channelOf(InputKind::iepe, 10.0, false), ".iepe-points.json", ".iepe-nameplate.json"},
        {channelOf(InputKind::iepe, std::nullopt, false), ".iepe-points.json", ".iepe-nameplate.json"},
        {channelOf(InputKind::iepe, 0.5, false), ".0.5v.iepe-points.json", ".iepe-nameplate.json"},
        {channelOf(InputKind::voltage, 10.0, true), ".voltage-points.json", ".voltage-nameplate.json"},
        {channelOf(InputKind::voltage, 2.5, true), ".2.5v.voltage-points.json", ".voltage-nameplate.json"},
        {channelOf(InputKind::voltage, 5.0, true, BridgeType::half), ".5v.voltage-points.json",
         ".voltage-nameplate.json"},
        {channelOf(InputKind::voltage, 10.0, false), ".lvdt.json", ".lvdt-nameplate.json"},
        {channelOf(InputKind::voltage, 1.0 / 3.0, false), ".0.3333333333v.lvdt.json", ".lvdt-nameplate.json"},
    };
    const QString stem = dir_.path() + "/" + key("dev-1/ch2", "SN-42");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // An empty second argument lets the channel decide the suffix.
        EXPECT_EQ(calibrationFile(c.channel, QString()), stem + c.suffix);
        EXPECT_EQ(voltageNameplateFile(c.channel), stem + c.nameplate);
        // A suffix passed in replaces the whole derived one, including the part for the voltage
        // limit.
        EXPECT_EQ(calibrationFile(c.channel, ".sim-bridge-nameplate.json"), stem + ".sim-bridge-nameplate.json");
    }
    ChannelDescriptor engineering = channelOf(InputKind::engineering, std::nullopt, false);
    // For engineering inputs the nameplate name follows the measurement type: the untouched
    // capabilities gave input-3 above, and current gives input-4.
    engineering.capabilities = MeasurementCapabilities{MeasurementType::current, {MeasurementType::current}};
    EXPECT_EQ(voltageNameplateFile(engineering), stem + ".input-4-nameplate.json");
}

TEST_F(CalibrationStoreTest, KeyHashesSerialSoThatNoSerialLeavesTheFolder)
{
    // Used directly as file names, these would climb out of the folder, add subfolders, name the
    // folder itself or be empty. Hashing turns each into plain hex digits.
    const std::string serials[] = {"", "../../x", "a/b", ".", "..", "/etc/passwd", "x\\y", "名字", "\n"};
    for (const std::string& serial : serials) {
        SCOPED_TRACE(serial);
        ChannelDescriptor channel = channelOf(InputKind::bridge, std::nullopt, false);
        channel.sensor.serial = serial;
        const QString path = calibrationFile(channel, QString());
        EXPECT_EQ(path, dir_.path() + "/" + key(channel.id, serial) + ".json");
        writeJson(path, QJsonObject{{"format", 1}});
        // absolutePath drops the file name, so a serial that slipped a directory into the path
        // would show up here.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir_.path()).absoluteFilePath());
        EXPECT_TRUE(QFile::exists(path));
    }
    // One file per serial proves that no two serials share a file and that saving leaves no extra
    // file behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), std::size(serials));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(CalibrationStoreTest, FolderComesFromEnvironmentOrDataLocationAndWritesCreateIt)
{
    // Neither "a" nor "b" exists yet, so the write has to create both levels.
    const QString nested = dir_.path() + "/a/b";
    qputenv("MIRAST_CALIBRATION_DIR", nested.toUtf8());
    EXPECT_EQ(calibrationFolder(), nested);
    writeJson(nested + "/x.json", QJsonObject{{"range", 2.5}});
    EXPECT_EQ(readCalibrationJson(nested + "/x.json", "无法读取电压输入标定档")->value("range").toDouble(), 2.5);
    qunsetenv("MIRAST_CALIBRATION_DIR");
    // Only the end of the path is compared, because the data location in front of it depends on
    // the machine and user. Nothing is written there.
    EXPECT_TRUE(calibrationFolder().endsWith("/calibrations"));
}

TEST_F(CalibrationStoreTest, WriteFailuresKeepThePreviousFile)
{
    const QString path = dir_.path() + "/kept.json";
    writeJson(path, QJsonObject{{"format", 1}});
    // A folder where the temporary file would go makes the save fail.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("blocked.json"));
    try {
        writeJson(dir_.path() + "/blocked.json", QJsonObject{{"format", 2}});
        FAIL() << "write into a folder succeeded";
    } catch (const std::runtime_error& error) {
        // Qt refuses the folder by itself; the text still gives the system's word for it.
        EXPECT_EQ(error.what(), fileFailureText(uiText("标定文件保存失败"), EISDIR, dir_.path()).toStdString());
    }
    // A regular file used as a path component makes creating the folder fail with ENOTDIR whatever
    // the user's permissions are.
    writeBytes(dir_.path() + "/file", "x");
    try {
        writeJson(dir_.path() + "/file/sub/x.json", QJsonObject{});
        FAIL() << "folder below a file was created";
    } catch (const std::runtime_error& error) {
        // The message names the folder that could not be created, not the JSON file meant to go
        // into it.
        EXPECT_EQ(error.what(),
                  fileFailureText(uiText("无法创建标定文件夹"), ENOTDIR, dir_.path() + "/file/sub").toStdString());
    }
    EXPECT_EQ(readCalibrationJson(path, "无法读取电压输入标定档")->value("format").toInt(), 1);
}

// A file size limit makes the disk refuse the write the way a full disk does;
// the bytes reach the disk only when the save file is flushed.
TEST_F(CalibrationStoreTest, DiskRefusingTheWriteKeepsThePreviousFile)
{
    const QString path = dir_.path() + "/kept.json";
    writeJson(path, QJsonObject{{"format", 1}});
    // The exact bytes are kept, not the parsed object, so even a partly rewritten file would be
    // noticed. A failed open yields an empty array, which the assertion below turns into a
    // failure.
    const QByteArray before = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());

    // Declared outside the inner block so that the limit object is destroyed before the
    // comparisons run. If nothing is thrown it stays empty and the comparison below fails.
    std::string thrown;
    {
        const testing::FileSizeLimit limit(256);
        // Without a limit in force the save would succeed and the test would say nothing about a
        // refused write.
        ASSERT_TRUE(limit.active());
        try {
            // The 4096 characters of filler alone take the document far past the 256 bytes
            // allowed.
            writeJson(path, QJsonObject{{"format", 2}, {"points", QString(4096, QLatin1Char('x'))}});
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
    }

    // EFBIG is the system's code for a file over the size limit; the text names the folder, not
    // the file.
    EXPECT_EQ(thrown, fileFailureText(uiText("标定文件保存失败"), EFBIG, dir_.path()).toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

// A loading file that parses is still damaged when no save could have written
// it; a flipped bit in a version, a unit or a member's name is one such.
TEST_F(CalibrationStoreTest, ALoadingFileThatParsesIsCheckedForWhatASaveWrites)
{
    // The raw-code binding below is derived from this one, so a member added here ends up in both
    // tables.
    const QJsonObject voltageBinding{{"channel", "EMU/ch1"}, {"sensorSerial", "123"}, {"unitCode", 47},
                                     {"sensitivityMvPerV", 2.0}, {"range", 5.0}, {"sensorValid", true},
                                     {"direction", 0}, {"gain", 7}, {"sixWire", false},
                                     {"electricalRevision", "firmware-electrical-v1/3"}};
    // Both base tables must stay sound in every respect, since each damaged case below changes one
    // of them and expects one particular complaint.
    const QJsonObject voltage{{"format", 2}, {"enabled", true}, {"inputUnit", "µV"}, {"binding", voltageBinding},
                              {"points", QJsonArray{QJsonObject{{"voltageUv", 0.0}, {"value", 0.0}},
                                                    QJsonObject{{"voltageUv", 2000.0}, {"value", 100.0}}}},
                              {"revision", "voltage-loading/2026-12-17T10:00:00.000Z"}, {"mode", 2}};
    // A raw-code binding has a rate where the voltage binding has an electricalRevision. The
    // rate's two parts are stored as text, not as numbers.
    QJsonObject rawBinding = voltageBinding;
    rawBinding.remove("electricalRevision");
    rawBinding["unitCode"] = 4;
    rawBinding["rate"] = QJsonObject{{"numerator", "1200"}, {"denominator", "1"}};
    const QJsonObject raw{{"format", 1}, {"enabled", false}, {"valueEncoding", "milli-unit"}, {"binding", rawBinding},
                          {"points", QJsonArray{QJsonObject{{"raw", -500.0}, {"value", 0.0}},
                                                QJsonObject{{"raw", 9000.0}, {"value", 80.0}}}},
                          {"revision", "loading/2026-12-17T10:00:00.000Z"}, {"mode", 3}, {"naturalZero", QJsonValue()}};
    // Undefined marks a member for removal. JSON null could not serve as the marker, because it is
    // a legitimate stored value, as naturalZero above shows.
    const QJsonValue none(QJsonValue::Undefined);
    // The object is taken by value, so the base table stays untouched for the next case.
    const auto changed = [](QJsonObject o, const char* member, const QJsonValue& value) {
        if (value.isUndefined())
            o.remove(QLatin1String(member));
        else
            o[QLatin1String(member)] = value;
        return o;
    };
    // QJsonObject::value returns a copy, so the altered binding has to be put back into the file
    // object to have an effect.
    const auto bound = [&](const QJsonObject& file, const char* member, const QJsonValue& value) {
        return changed(file, "binding", changed(file.value("binding").toObject(), member, value));
    };
    const auto withPoints = [&](const QJsonObject& file, QJsonArray points) {
        return changed(file, "points", points);
    };
    const QJsonArray twoPoints = voltage.value("points").toArray();
    // The placeholder is filled with the member's name, so these cases also check which member
    // gets the blame.
    const QString missing = uiText("字段“%1”缺失或无效");
    struct Case {
        const char* name;
        QJsonObject file;
        // An empty text means the file is sound.
        QString damage;
    };
    // The enabled member may be absent, but if present it must be a boolean. A missing or misspelt
    // points member is reported as a missing field, whereas a points array with bad content gets
    // the message about invalid points.
    const Case cases[] = {
        {"sound voltage table", voltage, QString()},
        {"sound raw-code table", raw, QString()},
        {"without enabled", changed(voltage, "enabled", none), QString()},
        {"format 3", changed(voltage, "format", 3), uiText("格式版本未知")},
        {"format as text", changed(raw, "format", "1"), uiText("格式版本未知")},
        {"µW", changed(voltage, "inputUnit", "µW"), uiText("单位无效")},
        {"raw codes not in milli-units", changed(raw, "valueEncoding", "milli-units"), uiText("单位无效")},
        {"unknown device unit", bound(voltage, "unitCode", 51), uiText("单位无效")},
        {"unknown nameplate unit", bound(raw, "unitCode", 59), uiText("单位无效")},
        {"one point", withPoints(voltage, QJsonArray{twoPoints.at(1)}), uiText("标定点无效")},
        {"points out of order", withPoints(voltage, QJsonArray{twoPoints.at(1), twoPoints.at(0)}),
         uiText("标定点无效")},
        {"a point without its value",
         withPoints(voltage, QJsonArray{twoPoints.at(0), QJsonObject{{"voltageUv", 2000.0}}}), uiText("标定点无效")},
        {"raw points named as microvolts", withPoints(raw, twoPoints), uiText("标定点无效")},
        {"twelve points", withPoints(voltage, [] {
             QJsonArray many;
             // The points run evenly from 0 to 1100 microvolts and are well formed, so only their
             // number can be the reason for refusal.
             for (int i = 0; i < 12; ++i)
                 many.append(QJsonObject{{"voltageUv", 100.0 * i}, {"value", 1.0 * i}});
             return many;
         }()), uiText("标定点无效")},
        {"pointr", changed(changed(voltage, "points", none), "pointr", twoPoints), missing.arg("points")},
        {"no binding", changed(raw, "binding", none), missing.arg("binding")},
        {"empty revision", changed(voltage, "revision", ""), missing.arg("revision")},
        {"enabled as text", changed(raw, "enabled", "true"), missing.arg("enabled")},
        {"sixWirf", bound(voltage, "sixWire", none), missing.arg("sixWire")},
        {"voltage binding without its table", bound(voltage, "electricalRevision", none),
         missing.arg("electricalRevision")},
        {"raw binding without rate", bound(raw, "rate", none), missing.arg("rate")},
        {"rate of zero", bound(raw, "rate", QJsonObject{{"numerator", "0"}, {"denominator", "1"}}), missing.arg("rate")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each table is judged first as an object in memory and then from disk, which shows that
        // both checks reach the same verdict and that serialising the table does not alter it.
        EXPECT_EQ(loadingFileDamage(c.file), c.damage);
        const QString path = dir_.path() + "/loading.json";
        writeBytes(path, QJsonDocument(c.file).toJson());
        EXPECT_EQ(calibrationFileDamage(path), c.damage);
    }
}

#ifdef Q_OS_UNIX
// A named pipe would block the open until some writer came along; like a
// folder, it is refused with the reader's own message.
TEST_F(CalibrationStoreTest, ReadersRefuseWhatIsNotARegularFile)
{
    const QString pipe = dir_.path() + "/pipe.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir_.path() + "/folder.json";
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {pipe, folder}) {
        SCOPED_TRACE(path.toStdString());
        try {
            readCalibrationJson(path, "无法读取电压输入标定档");
            FAIL() << "read succeeded";
        } catch (const std::runtime_error& error) {
            // The text is the reader's message alone; unlike the save failures, it carries no
            // system error and no path.
            EXPECT_EQ(error.what(), uiString("无法读取电压输入标定档"));
        }
    }
}
#endif

TEST_F(CalibrationStoreTest, VoltageCurveReaderRefusesBrokenFilesWithItsMessage)
{
    const ChannelDescriptor channel = channelOf(InputKind::voltage, 10.0, true);
    const QString path = calibrationFile(channel, QString());
    // An empty object stands for a file that does not exist. A file holding "{}" is refused below,
    // so the two cannot be confused.
    EXPECT_TRUE(readVoltageCurveProfile(channel).isEmpty()) << "a missing file is no error";
    QByteArray padded = R"({"format": 1})";
    // The JSON text takes 13 bytes, so 65523 spaces bring it to exactly 65536. Trailing blanks are
    // valid JSON, which leaves size as the only thing being tested.
    padded.append(QByteArray(65536 - padded.size(), ' '));
    writeBytes(path, padded);
    EXPECT_EQ(readVoltageCurveProfile(channel).value("format").toInt(), 1) << "65536 bytes are accepted";

    // The padded text plus one blank is still valid JSON, so at 65537 bytes it can fail only on
    // size. The others are a truncated document, an array at the top level, an empty object, plain
    // text and 4 MiB of opening braces.
    const QByteArray broken[] = {"{\"format\": 1, \"points\": [", "[1, 2]", "{}", "not json", padded + " ",
                                 QByteArray(4 << 20, '{')};
    for (const QByteArray& bytes : broken) {
        // Cut to 40 bytes so that a failing 4 MiB case does not flood the log.
        SCOPED_TRACE(bytes.left(40).toStdString());
        writeBytes(path, bytes);
        try {
            readVoltageCurveProfile(channel);
            // Records the failure without leaving the test, so the remaining inputs are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), uiString("无法读取电压输入标定档"));
        }
    }
}

TEST_F(CalibrationStoreTest, VoltageCurveMustFitTheChannel)
{
    const ChannelDescriptor channel = channelOf(InputKind::voltage, 10.0, true);
    // The extra member shows that unknown names are tolerated. The range of 80 is deliberately not
    // the 50 that the largest point would suggest, so the check below proves that the stored range
    // is returned.
    const QJsonObject good{{"format", 1},
                           {"enabled", false},
                           {"method", "direct-voltage"},
                           {"binding", voltageCurveBinding(channel)},
                           {"unit", "V"},
                           {"revision", "direct-voltage/2024-01-01T00:00:00.000Z"},
                           {"points", QJsonArray{QJsonObject{{"raw", -5.0}, {"value", -50.0}},
                                                 QJsonObject{{"raw", 5.0}, {"value", 50.0}}}},
                           {"range", 80.0},
                           {"unknownMember", "ignored"}};
    writeJson(calibrationFile(channel, QString()), good);
    // With true as the second argument a curve that is switched off yields nothing; with false it
    // is read all the same, together with word on whether it could be enabled.
    EXPECT_FALSE(readVoltageCurve(channel, true)) << "switched off";
    const auto readback = readVoltageCurve(channel, false);
    ASSERT_TRUE(readback);
    EXPECT_TRUE(readback->canEnable);
    EXPECT_EQ(readback->range, 80.0);
    EXPECT_EQ(readback->points.size(), 2u);
    EXPECT_EQ(readback->message, uiText("已读取本机电压输入标定"));

    struct Case {
        const char* name;
        QJsonValue value;
        const char* message;
    };
    // The gain is 1 in the channel, so a single differing member is enough to make the binding
    // foreign.
    QJsonObject otherBinding = voltageCurveBinding(channel);
    otherBinding["gain"] = 2;
    // The first five cases concern whether the file belongs to this channel and share one message.
    // A raw value stored as text gets its own message, and a raw value of 11.0 lies beyond the
    // channel's limit of 10.0.
    const Case cases[] = {
        {"format", "1", "标定档与当前传感器或输入条件不匹配"},
        {"method", "lvdt-voltage", "标定档与当前传感器或输入条件不匹配"},
        {"binding", otherBinding, "标定档与当前传感器或输入条件不匹配"},
        {"unit", "parsec", "标定档与当前传感器或输入条件不匹配"},
        {"revision", "", "标定档与当前传感器或输入条件不匹配"},
        {"points", QJsonArray{QJsonObject{{"raw", "1"}, {"value", 1.0}}}, "Invalid calibration point metadata"},
        {"points", QJsonArray{QJsonObject{{"raw", 11.0}, {"value", 1.0}}, QJsonObject{{"raw", 0.0}, {"value", 0.0}}},
         "标定点必须在已校准的电压输入量程内"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from the good file keeps each case down to one changed member.
        QJsonObject file = good;
        file[c.name] = c.value;
        writeJson(calibrationFile(channel, QString()), file);
        try {
            readVoltageCurve(channel, false);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), uiString(c.message));
        }
    }
}

TEST_F(CalibrationStoreTest, BindingCarriesSensorWiringAndFirmwareTagParts)
{
    ChannelDescriptor channel = channelOf(InputKind::bridge, std::nullopt, false, BridgeType::half);
    channel.rate = {50, 1};
    // The tag is split at the slash: the front part becomes rawCodeBasis and the rest
    // filterProfile. At a rate of 50 both are stored.
    QJsonObject low = binding(channel, "adc-reset-offset-v1/low-sinc1-chop-v1");
    EXPECT_EQ(low.value("unitCode").toInt(), 4);
    // Only the serial of the sensor was set, so sensitivity and range read zero and the sensor
    // counts as not valid; the binding still carries these members.
    EXPECT_EQ(low.value("sensitivityMvPerV").toDouble(), 0.0);
    EXPECT_EQ(low.value("range").toDouble(), 0.0);
    EXPECT_EQ(low.value("sensorValid"), QJsonValue(false));
    EXPECT_EQ(low.value("bridgeType").toInt(), 1);
    EXPECT_EQ(low.value("rawCodeBasis").toString(), "adc-reset-offset-v1");
    EXPECT_EQ(low.value("filterProfile").toString(), "low-sinc1-chop-v1");
    EXPECT_EQ(low.value("rate").toObject(), (QJsonObject{{"numerator", "50"}, {"denominator", "1"}}));

    channel.rate = {100, 1};
    channel.bridgeType = BridgeType::full;
    // The same tag at a rate of 100 leaves filterProfile out, and a full bridge is expressed by
    // having no bridgeType member at all.
    const QJsonObject high = binding(channel, "adc-reset-offset-v1/low-sinc1-chop-v1");
    EXPECT_FALSE(high.contains("filterProfile"));
    EXPECT_FALSE(high.contains("bridgeType"));
    EXPECT_EQ(high.value("rawCodeBasis").toString(), "adc-reset-offset-v1");
    // With an empty tag the member is left out instead of being stored as empty text.
    EXPECT_FALSE(binding(channel, QString()).contains("rawCodeBasis"));

    // A binding survives the trip through a file unchanged.
    const QString path = dir_.path() + "/b.json";
    writeJson(path, QJsonObject{{"binding", low}});
    // The whole objects are compared, so a member lost in the file or a changed value type, such
    // as a rate part turned into a number, would fail here.
    EXPECT_EQ(readCalibrationJson(path, "无法读取本机标定档案，或档案过大")->value("binding").toObject(), low);
}

} // namespace
} // namespace mirast::desktop
