/*
 * Provides a vertical splitter whose handle paints its grip in relation to a reference widget. The
 * splitter passes that widget to each handle it creates, and the handle repaints when the geometry
 * observer calls back.
 */
#include "desktop/mainwindow/measurement_splitter.h"

#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QPainter>

namespace mirast::desktop {

MeasurementSplitter::MeasurementSplitter(QWidget* reference, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), reference_(reference)
{
    setHandleWidth(6);
}

QSplitterHandle* MeasurementSplitter::createHandle()
{
    return new MeasurementSplitterHandle(reference_, this);
}

MeasurementSplitterHandle::MeasurementSplitterHandle(QWidget* reference, QSplitter* parent)
    : QSplitterHandle(Qt::Vertical, parent), reference_(reference)
{
    // Hover tracking makes Qt repaint the handle on enter and leave, which keeps the underMouse()
    // state in paintEvent current.
    setAttribute(Qt::WA_Hover);
    setToolTip(uiText("拖动调整波形与频谱的高度"));
    new LayoutGeometryObserver(this, {reference_}, [this] { update(); });
}

void MeasurementSplitterHandle::paintEvent(QPaintEvent*)
{
    if (!reference_)
        return;
    QPainter painter(this);
    paintVerticalResizeGrip(painter, *this, *reference_, underMouse());
}

} // namespace mirast::desktop
