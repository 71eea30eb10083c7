/*
 * Holds the program-wide theme and derives the palette, the wordmark and the look of file dialogs.
 * The theme lives in one atomic value that setCurrentTheme writes and the other functions read
 * through currentTheme or take as a parameter. Saving is optional there, and savedTheme reads the
 * same settings key back without applying it.
 */
#include "desktop/foundation/theme.h"

#include "desktop/foundation/file_details_model.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>

#include <atomic>

namespace mirast::desktop {

namespace {

// Read from any thread (painters on worker-owned images), written on the GUI thread.
std::atomic<int> gTheme{static_cast<int>(UiTheme::Light)};

// Shared by the input fields and the buttons, so that they line up in a row.
constexpr int kDialogFieldHeight = 36;
constexpr int kDialogButtonMinWidth = 88;

// The tables below fill this by position: a field added or moved here must be added or moved in
// both.
struct PaletteColours {
    const char* window;
    const char* windowText;
    const char* base;
    const char* alternateBase;
    const char* toolTipBase;
    const char* toolTipText;
    const char* text;
    const char* button;
    const char* buttonText;
    const char* brightText; // null keeps the current colour
    const char* highlight;
    const char* highlightedText;
    const char* disabled;
};

constexpr PaletteColours kDarkPalette{"#111317", "#f3f4f6", "#191c22", "#1e222a", "#1e222a", "#f3f4f6", "#f3f4f6",
                                      "#21252e", "#f3f4f6", "#fbbf24", "#2e2618", "#f3f4f6", "#5c6473"};
constexpr PaletteColours kLightPalette{"#f2f5fa", "#242a32", "#ffffff", "#f5f6f8", "#ffffff", "#17253d", "#242a32",
                                       "#ffffff", "#242a32", nullptr,   "#eaf0ff", "#242a32", "#939ba5"};

int dialogSpacing(QFileDialog& dialog, QGridLayout* grid)
{
    // Without a grid there is nothing to adjust, and the button box gets this value.
    if (!grid) return 8;
    int spacing = grid->verticalSpacing();
    // A negative spacing means that the style decides. The style may answer with a negative value
    // too, which the floor below turns into 6.
    if (spacing < 0) spacing = dialog.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &dialog);
    spacing = std::max(spacing, 6);
    grid->setVerticalSpacing(spacing);
    return spacing;
}

void tidyButtonBox(QDialogButtonBox* box, QGridLayout* grid, int spacing)
{
    box->setContentsMargins(0, 0, 0, 0);
    if (QLayout* layout = box->layout()) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        // Runs from the end because takeAt moves the later items down. It also hands over
        // ownership, so the spacer is deleted here.
        for (int i = layout->count() - 1; i >= 0; --i) {
            if (layout->itemAt(i)->spacerItem()) delete layout->takeAt(i);
        }
    }
    for (QAbstractButton* button : box->buttons()) {
        button->setFixedHeight(kDialogFieldHeight);
        button->setMinimumWidth(kDialogButtonMinWidth);
    }
    // indexOf gives -1 for a box that does not sit directly in the grid.
    if (grid && grid->indexOf(box) >= 0) grid->setAlignment(box, Qt::AlignTop);
}

} // namespace

UiTheme currentTheme() { return static_cast<UiTheme>(gTheme.load()); }

bool isDarkTheme() { return currentTheme() == UiTheme::Dark; }

QColor darkPlotBackground() { return QColor(QStringLiteral("#101216")); }

// Bright enough to read the divisions at a glance, dim enough that the traces
// stay in front.
QColor darkPlotGrid() { return QColor(QStringLiteral("#353c49")); }

void setCurrentTheme(UiTheme theme, bool persist)
{
    // Stored before the palette is set, so that repaints caused by the palette already read the
    // new theme.
    gTheme.store(static_cast<int>(theme));
    if (persist) {
        QSettings settings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement"));
        settings.setValue(QStringLiteral("ui/theme"),
                          theme == UiTheme::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
    // A process without a QApplication has no widget palette to set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(applicationPalette(theme));
}

// Case and outer blanks do not matter. A missing or unknown value gives the light theme.
UiTheme savedTheme()
{
    QSettings settings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement"));
    const QString value = settings.value(QStringLiteral("ui/theme")).toString().trimmed().toLower();
    return value == QLatin1String("dark") ? UiTheme::Dark : UiTheme::Light;
}

QPalette applicationPalette(UiTheme theme)
{
    const PaletteColours& c = theme == UiTheme::Dark ? kDarkPalette : kLightPalette;
    // Starts from the palette in use, so roles not named below keep their colours.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, QColor(c.window));
    palette.setColor(QPalette::WindowText, QColor(c.windowText));
    palette.setColor(QPalette::Base, QColor(c.base));
    palette.setColor(QPalette::AlternateBase, QColor(c.alternateBase));
    palette.setColor(QPalette::ToolTipBase, QColor(c.toolTipBase));
    palette.setColor(QPalette::ToolTipText, QColor(c.toolTipText));
    palette.setColor(QPalette::Text, QColor(c.text));
    palette.setColor(QPalette::Button, QColor(c.button));
    palette.setColor(QPalette::ButtonText, QColor(c.buttonText));
    if (c.brightText) palette.setColor(QPalette::BrightText, QColor(c.brightText));
    palette.setColor(QPalette::Highlight, QColor(c.highlight));
    palette.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    // Comes last, since setColor without a group writes the disabled group as well.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, QColor(c.disabled));
    return palette;
}

QPixmap themedWordmarkPixmap(int width, int height, UiTheme theme)
{
    QImage image(QStringLiteral(":/brand/mirast-wordmark.png"));
    if (image.isNull()) return {};
    if (theme == UiTheme::Dark) {
        // One 32-bit value per pixel with plain alpha, as the cast to QRgb and the rewriting of
        // the colour need.
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb ink = QColor("#f3f4f6").rgb();
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(line[x]);
                // Only the colour is replaced; the alpha stays, and with it the smooth edges of
                // the letters.
                if (alpha != 0) line[x] = qRgba(qRed(ink), qGreen(ink), qBlue(ink), alpha);
            }
        }
    }
    // Width and height are a box to fit into: an image of 400 by 100 asked for at 200 by 100 comes
    // out at 200 by 50.
    return QPixmap::fromImage(image).scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    // Polishing is costly, so an unchanged value ends here.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // Style sheet rules that select on a property are not matched again when it changes; polishing
    // anew makes them apply.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Call this once the dialog has its child widgets. They are looked up by the object names of Qt's
// own dialog, and one that is not found is skipped.
void styleFileDialog(QFileDialog& dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    const int spacing = dialogSpacing(dialog, grid);
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setFixedHeight(kDialogFieldHeight);
    if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        combo->setFixedHeight(kDialogFieldHeight);
    if (auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) tidyButtonBox(box, grid, spacing);
    // Every file dialog of the program passes here.
    showFileDetailsInWindowLanguage(dialog);
}

} // namespace mirast::desktop
