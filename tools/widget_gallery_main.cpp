// Renders the widget gallery in both themes, for a look at fonts and colours:
//   xvfb-run -a mirast_widget_gallery <folder>     (or QT_QPA_PLATFORM=offscreen)
#include "tools/widget_gallery.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: mirast_widget_gallery <output folder>\n");
        return 2;
    }
    return mirast::desktop::writeWidgetGallery(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
