#pragma once

#include <QString>
#include <QFont>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>

class QLabel;

namespace mirast::desktop {

class DisplaySettingsButton;
class PlotCanvasFrame;
class PlotHeaderGrid;
class Waveform;

// The row above a plot frame's Waveform: settings button, title, display
// type, cursor reading, legend and time caption. One row while everything
// fits the frame's width, stacked rows otherwise. The row and its labels move
// the frame on the canvas.
class PlotFrameHeader : public QWidget {
    Q_OBJECT

public:
    PlotFrameHeader(PlotCanvasFrame* frame, Waveform* waveform, const QString& title, int index, bool singleFrame);
    ~PlotFrameHeader() override;

    DisplaySettingsButton* settingsButton() const { return button_; }
    bool twoRows() const { return twoRows_; }
    int singleRowHeight() const { return singleRowHeight_; }

    void refresh();
    void arrange();
    void updateSingleRowHeight();
    void applyTheme();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* addLabel(PlotCanvasFrame* frame, const char* prefix, int index, Qt::TextFormat format);
    void setText(QLabel* label, const QString& text);
    int textWidth(const QLabel* label) const;
    int plainAdvance(const QLabel* label, const QString& text) const;
    void applyWidths(bool twoRows, int needed, const int* widths);
    void setRowMinimumHeight(int height);
    void placeLabels(bool twoRows);

    DisplaySettingsButton* button_ = nullptr;
    Waveform* waveform_ = nullptr;
    PlotHeaderGrid* grid_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* type_ = nullptr;
    QLabel* cursor_ = nullptr;
    QLabel* legend_ = nullptr;
    QLabel* time_ = nullptr;
    QString legendText_;
    // The legend's plain text is long and measured on every refresh; its width
    // is kept until the text or the label's font changes.
    mutable std::optional<std::pair<QFont, int>> legendWidth_;
    struct MeasuredText {
        QString text;
        QFont font;
        int advance = -1;
    };
    mutable std::map<const QLabel*, MeasuredText> advances_;
    bool twoRows_ = false;
    bool arranged_ = false;
    int singleRowHeight_ = 26;
    bool singleFrame_ = false;
};

// The look of cursor-reading labels in the time-domain and spectrum plots.
void stylePlotCursorReading(QLabel& label);

} // namespace mirast::desktop
