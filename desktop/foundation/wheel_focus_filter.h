#pragma once

#include <QObject>

class QApplication;

namespace mirast::desktop {

// Application-wide: a wheel turn over a spin box, date-time edit or combo box
// changes its value only while the field has the keyboard focus. Otherwise
// the turn goes on to the widgets around the field, so that scrolling a long
// form does not edit the fields that pass under the pointer; and a turn no
// longer gives such a field the focus.
class WheelFocusFilter : public QObject {
    Q_OBJECT
public:
    // Installs the filter once per application; later calls return it.
    static WheelFocusFilter* install(QApplication* app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelFocusFilter(QApplication* app);
};

} // namespace mirast::desktop
