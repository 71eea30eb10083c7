#pragma once

#include <QColor>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace mirast::desktop {

// One frame of a plot deck's layout. A rectangle with a width or height not
// above 0 is not placed yet and gets the default stacking.
struct PlotFrame {
    QString title;
    std::vector<std::string> channels;
    bool autoY = true;
    double low = -1.0;
    double high = 1.0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool followSelection = false;
    double displaySeconds = 10.0;
    bool autoX = false;

    bool placed() const { return width > 0 && height > 0; }
    friend bool operator==(const PlotFrame&, const PlotFrame&) = default;
};

// The default frame; its title is the translated default title.
PlotFrame defaultPlotFrame();

// Curve colours per channel id and the plot background; white stands for
// the theme's own background.
struct PlotAppearance {
    std::map<std::string, QColor> curves;
    QColor background = Qt::white;

    friend bool operator==(const PlotAppearance&, const PlotAppearance&) = default;
};

} // namespace mirast::desktop
