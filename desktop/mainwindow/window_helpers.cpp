/*
 * Free functions that build or paint small pieces of the main window: tables, arrows, inspector
 * rows, icons and the resize grip. They keep no state and do not call each other. New widgets end
 * up owned by a Qt parent or layout, so the pointers handed back must not be deleted by the
 * caller.
 */
#include "desktop/mainwindow/window_helpers.h"

#include "desktop/foundation/brand_icon_canvas.h"
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/theme.h"

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace mirast::desktop {

void paintVerticalResizeGrip(QPainter& painter, const QWidget& handle, const QWidget& reference, bool highlighted)
{
    // The two widgets need not share a parent, so the centre goes through global coordinates into
    // the handle's own.
    const int x = handle.mapFromGlobal(reference.mapToGlobal(QPoint(reference.width() / 2, 0))).x();
    QColor color;
    if (isDarkTheme())
        color = QColor(highlighted ? "#f59e0b" : "#4b5563");
    else
        color = QColor(highlighted ? "#8ca3c4" : "#aebed2");
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // A bar of 32 by 2 around that centre: in a handle 8 high it covers y from 3 to 5.
    painter.drawRoundedRect(QRectF(x - 16, handle.height() / 2 - 1, 32, 2), 1, 1);
    painter.restore();
}

void setupTable(QTableView* table, ChannelModel* model)
{
    // The model goes in first because setModel creates the selection model connected below; a
    // later setModel would replace it and lose that connection.
    table->setModel(model);
    table->setItemDelegate(new TableItemDelegate(table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(44);
    // Repaints whole rows and their surroundings, not just the cells whose selection changed.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table->viewport(),
                     [table] { table->viewport()->update(); });
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(false);
}

QToolButton* makeDeviceStatusArrow(QWidget* parent, const char* objectName, const QString& toolTip,
                                   const QString& glyph, int step, std::function<void(int)> flip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty("deviceStatusArrow", true);
    button->setText(glyph);
    button->setToolTip(toolTip);
    // The glyph alone tells a screen reader nothing, so the tooltip text serves as the name.
    button->setAccessibleName(toolTip);
    button->setFixedSize(26, 24);
    button->setFocusPolicy(Qt::StrongFocus);
    // The handler owns the moved callback for as long as the button lives. Calling an empty
    // std::function would throw, so a click then does nothing.
    QObject::connect(button, &QToolButton::clicked, button, [flip = std::move(flip), step] {
        if (flip)
            flip(step);
    });
    return button;
}

QLabel* makeInspectorRow(QVBoxLayout* layout, const QString& caption, const char* valueObjectName)
{
    // Created without a parent; adding it to the layout below hands it to the layout's widget.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("inspectorRow"));
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 12, 0, 14);
    rowLayout->setSpacing(8);
    auto* captionLabel = new QLabel(caption, row);
    captionLabel->setObjectName(QStringLiteral("inspectorCaption"));
    captionLabel->setTextFormat(Qt::PlainText);
    auto* value = new QLabel(row);
    value->setObjectName(QString::fromLatin1(valueObjectName));
    value->setProperty("inspectorValue", true);
    value->setWordWrap(true);
    value->setTextFormat(Qt::PlainText);
    rowLayout->addWidget(captionLabel);
    rowLayout->addWidget(value);
    layout->addWidget(row);
    return value;
}

QIcon brandWindowIcon(const QImage& image)
{
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48, 64, 128, 256, 512, 1024})
        icon.addPixmap(QPixmap::fromImage(windowsBrandIconCanvas(image, size)), QIcon::Normal, QIcon::Off);
    return icon;
}

QPixmap atDoubleDensity(QPixmap pixmap)
{
    // Changes no pixels, only the size they are drawn at: 72 by 72 pixels take up 36 by 36.
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

} // namespace mirast::desktop
