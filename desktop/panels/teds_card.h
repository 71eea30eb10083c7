#pragma once

#include <QPointer>

class QLabel;
class QPushButton;
class QWidget;

namespace mirast::desktop {

class Controller;

// Keeps the TEDS card of the calibration panel, its raw-data view and the
// TEDS banner below the nameplate form in step with what the controller
// holds for the selected channel. The panel builds the widgets; this object
// only fills them and remembers whether the raw bytes are shown.
class TedsCard {
public:
    struct Widgets {
        QWidget* card = nullptr;
        QLabel* info = nullptr;
        QLabel* raw = nullptr;
        QPushButton* read = nullptr;
        QPushButton* clear = nullptr;
        QPushButton* toggleRaw = nullptr;
        QLabel* banner = nullptr; // may be null
    };
    // What the rest of the panel decides and the card follows.
    struct PanelState {
        bool capturing = false;
        bool calibrationDirty = false;
        bool nameplateDraftPending = false;
    };

    explicit TedsCard(const Widgets& widgets);

    void refresh(const Controller& controller, const PanelState& state);
    void toggleRaw() { showRaw_ = !showRaw_; }
    bool showRaw() const { return showRaw_; }

private:
    void refreshRawView(const QString& rawText);

    QPointer<QWidget> card_;
    QPointer<QLabel> info_;
    QPointer<QLabel> raw_;
    QPointer<QPushButton> read_;
    QPointer<QPushButton> clear_;
    QPointer<QPushButton> toggleRaw_;
    QPointer<QLabel> banner_;
    bool showRaw_ = false;
};

} // namespace mirast::desktop
