#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QImage;
class QLabel;
class QPainter;
class QPixmap;
class QPushButton;
class QTableView;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace mirast::desktop {

class ChannelModel;

// The grip of a vertical resize handle, centred over the reference widget.
void paintVerticalResizeGrip(QPainter& painter, const QWidget& handle, const QWidget& reference, bool highlighted);

// Common set-up of the channel tables; callers then override single columns.
void setupTable(QTableView* table, ChannelModel* model);

// One paging arrow of the device status card; a click pages by `step`.
QToolButton* makeDeviceStatusArrow(QWidget* parent, const char* objectName, const QString& toolTip,
                                   const QString& glyph, int step, std::function<void(int)> flip);

// Appends a caption/value row to the inspector; returns the value label.
QLabel* makeInspectorRow(QVBoxLayout* layout, const QString& caption, const char* valueObjectName);

// The window icon: the brand image on a white tile at every usual size.
QIcon brandWindowIcon(const QImage& image);

// A label image made at twice its size: drawn at half, it stays sharp on
// screens scaled up to 200 %.
QPixmap atDoubleDensity(QPixmap pixmap);

} // namespace mirast::desktop
