/*
 * Translates between the texts and captures of the calibration table and the numeric points of a
 * calibration. draftPoints() works towards saving, recalledTable() turns a readback into rows to
 * show, and the remaining functions supply the direction code and status sentences. Nothing here
 * keeps state: results depend on the arguments and the interface texts. IEPE and voltage channels
 * are treated as one group through pointInput(), other inputs as a bridge.
 */
#include "desktop/panels/calibration_saving.h"

#include "desktop/foundation/i18n.h"

#include <QLocale>

#include <cmath>

namespace mirast::desktop {
namespace {

bool pointInput(const ChannelDescriptor& channel)
{
    return channel.input == InputKind::iepe || channel.input == InputKind::voltage;
}

QStringList recalledBridgeHeaders(const LoadingCalibrationReadback& r)
{
    // The same flag picks the number of decimals in recalledTable(), so the unit in the header and
    // the format of the cells must change together.
    const bool microvolts = r.voltageInput;
    return {uiText("方向 / 加载点"), uiText("保存载荷（") + r.unit + uiText("）"),
            microvolts ? uiText("校准电压（µV）") : uiText("ADC 原始码"),
            microvolts ? uiText("噪声 σ（µV）") : uiText("噪声 σ（count）"), uiText("状态")};
}

QString recalledState(const LoadingCalibrationReadback& r, bool iepeCurve, bool pointMode)
{
    // Must come before the pointMode test: an IEPE channel satisfies that one as well and would be
    // labelled as a plain curve.
    if (iepeCurve)
        return uiText("本机标定");
    if (pointMode)
        return uiText("本机曲线");
    return r.voltageInput ? uiText("设备曲线") : uiText("已读回 / 修正码");
}

} // namespace

std::uint8_t directionMode(const ChannelDescriptor& channel, bool bothDirections)
{
    // Tested first so that a ticked both-directions box has no effect on IEPE and voltage
    // channels.
    if (pointInput(channel))
        return 0;
    if (bothDirections)
        return 3;
    return channel.sensor.direction != 0 ? 2 : 1;
}

DraftPoints draftPoints(const QStringList& targets, const std::vector<std::optional<RawCapture>>& captures,
                        const ChannelDescriptor& channel)
{
    DraftPoints result;
    const bool iepe = channel.input == InputKind::iepe;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        bool ok = false;
        // The C locale makes "1.5" parse alike whatever the system language is. Texts such as
        // "nan" can still convert, hence the isfinite() test below.
        const double value = QLocale::c().toDouble(targets[i].trimmed(), &ok);
        const auto row = static_cast<std::size_t>(i);
        if (!ok || !std::isfinite(value)) {
            result.error = pointInput(channel) ? uiText("参考值必须是有效数字") : uiText("目标载荷必须是有效数字");
            // Points of earlier rows are dropped, so an error never comes with a partial list.
            result.points.clear();
            return result;
        }
        // captures may be shorter than targets, so the bound is checked before the slot is read. A
        // skipped row shortens the result: three targets with captures in rows 0 and 2 give two
        // points.
        if (row >= captures.size() || !captures[row])
            continue; // the caller only saves complete drafts
        result.points.push_back({iepe ? captures[row]->deviation : captures[row]->mean, value});
    }
    return result;
}

RecalledTable recalledTable(const LoadingCalibrationReadback& r, const ChannelDescriptor& channel)
{
    RecalledTable table;
    const bool pointMode = pointInput(channel);
    const bool iepeCurve = r.referenceFrequencyHz.has_value();
    if (!pointMode)
        table.headers = recalledBridgeHeaders(r);
    const int inputDecimals = pointMode ? 6 : (r.voltageInput ? 3 : 0);
    for (std::size_t k = 0; k < r.points.size(); ++k) {
        const CalibrationPoint& p = r.points[k];
        // Rows are numbered from 1. With a reference frequency the value keeps nine significant
        // digits, otherwise three decimals: 1234.56789 shows as 1234.56789 or as 1234.568. The
        // noise cell is a dash, which keeps five cells under the five bridge headers.
        table.rows.push_back({uiText("已保存 ") + QString::number(k + 1),
                              iepeCurve ? QString::number(p.value, 'g', 9) : QString::number(p.value, 'f', 3),
                              QString::number(p.input, 'f', inputDecimals), QStringLiteral("—"),
                              recalledState(r, iepeCurve, pointMode)});
    }
    // The readback's message ends its sentence, and the advice that follows
    // opens with its own full stop: one of the two goes.
    QString message = r.message;
    // 0x3002 is the Chinese full stop. At most one mark is removed, and a message without one
    // stays whole.
    if (message.endsWith(QChar(0x3002)) || message.endsWith(QLatin1Char('.')))
        message.chop(1);
    table.status = message + uiText("。若需重新标定，请重新生成标定点表。");
    return table;
}

QString cancelledText(const ChannelDescriptor* channel)
{
    // A null channel fails both tests and ends at the bridge text.
    if (channel && channel->input == InputKind::voltage)
        return uiText("请设置参考范围和点数，再生成标定点表。");
    if (channel && channel->input == InputKind::iepe)
        return uiText("请设置单位、量程、参考频率和点数，再生成标定点表。");
    return uiText("请设置加载点数、方向和满量程，再生成加载点表。");
}

QString bridgeSavedText(bool applied)
{
    return applied ? uiText("多点标定已保存并启用。重新开始预览即可查看传感器单位下的读数。测量页的“调零”可扣除夹具读数，“恢复”可撤销调零。")
                   : uiText("标定点表已保存，可单独启用多点标定。");
}

} // namespace mirast::desktop
