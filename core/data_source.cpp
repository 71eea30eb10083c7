/*
 * Supplies what a source does when it leaves an optional operation alone: support queries answer
 * false, lookups of a held calibration answer empty, and operations that need the device throw
 * std::logic_error. The exception is calibrationSource, which does real work and accepts this
 * source for an empty id or for one of its physical channels. None of these defaults keeps state.
 */
#include "core/data_source.h"

#include <stdexcept>

namespace mirast {

DataSource& DataSource::calibrationSource(const std::string& id)
{
    // The cast only restores access the caller already had, since this overload runs on a
    // non-const source. The inner call is virtual, so an override of the const overload decides
    // for both.
    return const_cast<DataSource&>(static_cast<const DataSource&>(*this).calibrationSource(id));
}

const DataSource& DataSource::calibrationSource(const std::string& id) const
{
    if (id.empty())
        return *this;
    for (const ChannelDescriptor& channel : channels()) {
        // A calculated channel is turned down like an unknown id: both end in the throw below.
        if (channel.id == id && !channel.calculated)
            return *this;
    }
    throw std::invalid_argument("请选择物理输入通道执行标定操作");
}

void DataSource::configureMeasurementType(const std::string&, MeasurementType, std::optional<double>)
{
    throw std::logic_error("This channel does not support switching input modes");
}

void DataSource::configureBridgeExcitation(const std::string&, double)
{
    throw std::logic_error("此通道不支持切换桥路激励电压");
}

void DataSource::configureSensor(const std::string&, const BridgeSensorSettings&, std::optional<std::uint32_t>)
{
    throw std::logic_error("该设备不支持桥式传感器参数设置");
}

SensorProfile DataSource::readSensorProfile() { throw std::logic_error("该设备不支持桥式传感器参数设置"); }

void DataSource::saveCalibration(const std::vector<CalibrationPoint>&, std::uint8_t)
{
    throw std::logic_error("该设备未提供标定写入接口");
}

std::vector<CalibrationPoint> DataSource::recallCalibration() { return {}; }

StoredCalibration DataSource::readStoredCalibration() { throw std::logic_error("此数据源不支持读取设备标定表"); }

bool DataSource::supportsTeds() const { return false; }
bool DataSource::tedsPresent() const { return false; }

TedsReadout DataSource::readTeds() { throw std::logic_error("此数据源不支持读取 TEDS 电子铭牌"); }

bool DataSource::supportsPortableCalibration() const { return false; }
std::optional<PortableLoadingCalibration> DataSource::portableCalibration() const { return std::nullopt; }
// Goes through the virtual portableCalibration(), so a source that overrides only that one gives
// the same answer here.
std::optional<PortableLoadingCalibration> DataSource::readPortableCalibration() { return portableCalibration(); }

void DataSource::savePortableCalibration(const PortableLoadingCalibration&)
{
    throw std::logic_error("跨电脑标定需要升级采集器固件至 0.17.13；当前设备的旧点表保持不变");
}

bool DataSource::supportsExcitationPreheat() const { return false; }
bool DataSource::excitationPreheatEnabled() const { return false; }
// Unlike the other unsupported settings, this one is ignored without an exception.
void DataSource::setExcitationPreheat(bool) {}

} // namespace mirast
