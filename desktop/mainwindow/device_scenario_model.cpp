/*
 * Serves the device selector as a flat list in which each row is a map from item role to value.
 * rowsFor() builds a complete list from the attached devices, setRows() installs it and data()
 * looks values up by role. Building is separate from installing, so a list can be made and
 * compared without touching the model.
 */
#include "desktop/mainwindow/device_scenario_model.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/widget_updates.h"

namespace mirast::desktop {
namespace {

DeviceScenarioModel::Row textRow(const QString& text)
{
    return {{Qt::DisplayRole, text}};
}

} // namespace

DeviceScenarioModel::DeviceScenarioModel(QObject* parent) : QAbstractListModel(parent)
{
    rows_ = rowsFor({});
}

QString DeviceScenarioModel::deviceText(const Tqx500ConnectionInfo& device)
{
    // Without a label the port stands in, marked as not yet identified: port "COM5" gives "TQX500
    // · COM5（待识别）".
    if (!device.label.empty())
        return uiText("TQX500 · SN %1").arg(QString::fromStdString(device.label));
    return uiText("TQX500 · %1（待识别）").arg(QString::fromStdString(device.endpoint.port));
}

QList<DeviceScenarioModel::Row> DeviceScenarioModel::rowsFor(const std::vector<Tqx500ConnectionInfo>& devices)
{
    // The combo box draws a row marked "separator" as a line.
    QList<Row> rows{textRow(uiText("TQX500 单通道（模拟）")),
                    {{Qt::AccessibleDescriptionRole, QStringLiteral("separator")}},
                    textRow(uiText("全部真实设备"))};
    for (const Tqx500ConnectionInfo& device : devices) {
        const QString port = QString::fromStdString(device.endpoint.port);
        // Device i lands on row firstDeviceRow + i, which holds only while three fixed rows
        // precede it. The connection flag is part of the row, so a change of it alone makes
        // setRows() reset.
        rows.append({{Qt::DisplayRole, deviceText(device)},
                     {portRole, port},
                     {usbSerialRole, QString::fromStdString(device.endpoint.usbSerial)},
                     {connectedRole, device.connected},
                     {Qt::ToolTipRole, plainToolTip(port)}});
    }
    return rows;
}

void DeviceScenarioModel::setRows(const QList<Row>& rows)
{
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int DeviceScenarioModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DeviceScenarioModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const Row& row = rows_[index.row()];
    // A role the row lacks, such as portRole on the simulator row, gives an invalid QVariant.
    return row.value(role == Qt::EditRole ? Qt::DisplayRole : role);
}

Qt::ItemFlags DeviceScenarioModel::flags(const QModelIndex& index) const
{
    // Without flags the separator can be neither selected nor activated.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size() || index.row() == separatorRow)
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

} // namespace mirast::desktop
