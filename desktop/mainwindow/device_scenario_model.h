#pragma once

#include "desktop/controller/tqx500_connection_info.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QVariant>

#include <vector>

namespace mirast::desktop {

// The rows of the device-scenario selector: the simulator, a separator, all
// real devices, then one row per attached TQX500.
class DeviceScenarioModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Row = QMap<int, QVariant>;
    static constexpr int portRole = Qt::UserRole;
    static constexpr int usbSerialRole = Qt::UserRole + 1;
    static constexpr int connectedRole = Qt::UserRole + 2;
    static constexpr int simulatorRow = 0;
    static constexpr int separatorRow = 1;
    static constexpr int allDevicesRow = 2;
    static constexpr int firstDeviceRow = 3;

    explicit DeviceScenarioModel(QObject* parent = nullptr);

    // The three fixed rows followed by one row per device, in the given order.
    static QList<Row> rowsFor(const std::vector<Tqx500ConnectionInfo>& devices);
    // The selector text of one device row.
    static QString deviceText(const Tqx500ConnectionInfo& device);

    const QList<Row>& rows() const { return rows_; }
    // Resets the model only when the rows differ, so an unchanged list keeps
    // the selector's state.
    void setRows(const QList<Row>& rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<Row> rows_;
};

} // namespace mirast::desktop
