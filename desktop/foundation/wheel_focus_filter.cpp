#include "desktop/foundation/wheel_focus_filter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>

namespace mirast::desktop {
namespace {

bool isValueField(const QObject* object)
{
    return qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QComboBox*>(object);
}

} // namespace

WheelFocusFilter::WheelFocusFilter(QApplication* app) : QObject(app)
{
    setObjectName(QStringLiteral("mirastWheelFocusFilter"));
    app->installEventFilter(this);
}

WheelFocusFilter* WheelFocusFilter::install(QApplication* app)
{
    if (!app)
        return nullptr;
    if (auto* existing = app->findChild<WheelFocusFilter*>(QStringLiteral("mirastWheelFocusFilter"),
                                                           Qt::FindDirectChildrenOnly))
        return existing;
    return new WheelFocusFilter(app);
}

bool WheelFocusFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Polish && type != QEvent::Wheel) || !isValueField(watched))
        return false;
    auto* field = static_cast<QWidget*>(watched);
    // The wheel would otherwise hand the field the focus before it reads the
    // turn, and the focused field then takes it.
    if (field->focusPolicy() == Qt::WheelFocus)
        field->setFocusPolicy(Qt::StrongFocus);
    if (type != QEvent::Wheel || field->hasFocus())
        return false;
    // A picker in a popup window has no form around it to scroll.
    if (field->window()->windowType() == Qt::Popup)
        return false;
    // Ignored and held back from the field, the turn travels on to the
    // field's parents, the nearest scroll area among them.
    event->ignore();
    return true;
}

} // namespace mirast::desktop
