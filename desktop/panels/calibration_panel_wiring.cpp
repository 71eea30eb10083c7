/*
 * Connects the page's widgets and the controller's signals to the panel's handlers. Edits and
 * clicks go to panel methods, to the session or straight to the controller, and controller signals
 * come back to refresh the page. Writing to a device and reading TEDS outlast the click that
 * starts them, so their results arrive through separate signals that also clean up what the start
 * left open. The widgets and the controller must exist before connectSignals() is called, and a
 * second call would make handlers run twice.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <utility>

namespace mirast::desktop {

void CalibrationPanel::connectSignals()
{
    connect(applyNameplateScale, &QPushButton::clicked, this, &CalibrationPanel::switchToNameplate);
    // The controller is both receiver and captured pointer, so the lambda does not touch the panel
    // and the connection ends when the controller is destroyed.
    connect(simulatedCalibrationVoltage, &QDoubleSpinBox::valueChanged, controller,
            [c = controller](double volts) { c->setSimulatedVoltage(volts); });
    // Each combo passes itself along, so the handler knows which of the two was changed. This
    // signal also fires when code changes the index, not just the user.
    for (QComboBox* combo : {nameplateSensorType, loadingSensorType})
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { selectSensorType(combo); });
    // textEdited fires for typing but not for setText(), so filling in a serial number from code
    // does not count as an edit.
    for (QLineEdit* edit : {nameplateSensorSerial, loadingSensorSerial})
        connect(edit, &QLineEdit::textEdited, this, &CalibrationPanel::editSensorSerial);
    connect(saveLoadingSensorSerial, &QPushButton::clicked, this, &CalibrationPanel::saveSensorSerial);
    connect(generateCalibration, &QPushButton::clicked, this, &CalibrationPanel::generate);
    connect(saveCalibrationParameters, &QPushButton::clicked, this, &CalibrationPanel::saveParameters);
    connect(saveLoadingCalibration, &QPushButton::clicked, this, &CalibrationPanel::saveCalibration);
    connect(recallLoadingCalibration, &QPushButton::clicked, this, &CalibrationPanel::recall);
    connect(cancelCalibration, &QPushButton::clicked, this, &CalibrationPanel::cancel);
    connect(captureCalibrationPoint, &QPushButton::clicked, this, [this] { capture(false); });
    connect(captureNaturalZero, &QPushButton::clicked, this, [this] { capture(true); });
    connectLoadingEditors();
    // Activating the layout at once settles the new page's geometry without waiting for the event
    // loop. The index is -1 when no tab is left, and widget() then returns null.
    connect(modes, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget* page = modes->widget(index); page && page->layout())
            page->layout()->activate();
    });
    connect(controller, &Controller::channelsChanged, this, &CalibrationPanel::contextChanged);
    connect(controller, &Controller::selectionChanged, this, &CalibrationPanel::contextChanged);
    connect(controller, &Controller::updated, this, &CalibrationPanel::refreshIfShown);
}

void CalibrationPanel::switchToNameplate()
{
    // The wait message is needed only if the switch was accepted and a write is still under way.
    // The message connections stored here stay open until calibrationWriteFinished drops them.
    if (controller->beginUseNameplateScale() && controller->calibrationWriteRunning()) {
        nameplateSwitchReports = showControllerMessages();
        showStatus(uiText("正在将标定写入采集器并读回核对…"));
    }
    // Runs after a refusal too, so the page shows the controller's actual state.
    refresh();
}

// The handlers of the TEDS buttons, the multipoint editors and the point table.
void CalibrationPanel::connectLoadingEditors()
{
    connect(readTedsButton, &QPushButton::clicked, this, &CalibrationPanel::readTeds);
    connect(clearTedsButton, &QPushButton::clicked, this, [this] {
        withMessageCapture([this] { controller->clearTedsOverride(); });
        refresh();
    });
    connect(toggleTedsRawButton, &QPushButton::clicked, this, [this] {
        tedsCard->toggleRaw();
        refresh();
    });
    // The RMS value travels with whatever reference frequency is in its field at that moment.
    // generate() sends the pair again before it builds a table.
    connect(simulatedCalibrationIepeRms, &QDoubleSpinBox::valueChanged, this,
            [this](double rms) { controller->setSimulatedIepeRms(rms, calibrationReferenceFrequency->value()); });
    connect(enableLoadingCalibration, &QPushButton::clicked, this, [this] { session.enable(); });
    // A save that writes to a device, or a TEDS read, goes on while the
    // window turns: the page shows the wait with its buttons off until the
    // answer is in.
    connect(controller, &Controller::deviceRequestChanged, this, [this] {
        // The read's answer has been told by now.
        if (!controller->tedsReadRunning())
            endTedsReadCapture();
        refresh();
    });
    connect(controller, &Controller::nameplateSaveFinished, this, &CalibrationPanel::finishSerialSave);
    connect(controller, &Controller::calibrationWriteFinished, this, [this](bool written) {
        session.finishDeviceSave(written);
        // std::exchange empties the member before the loop, so a later finish signal finds no old
        // connections. After a write that switchToNameplate() did not start, the list is simply
        // empty.
        for (const QMetaObject::Connection& report : std::exchange(nameplateSwitchReports, {}))
            disconnect(report);
        refresh();
    });
    connect(calibrationPreview, &QPushButton::clicked, this, &CalibrationPanel::togglePreview);
    // One handler serves three fields and is told which one changed. Whatever is not a combo is
    // cast to QDoubleSpinBox unchecked, so another kind of widget in this list needs its own
    // branch.
    for (QWidget* field : std::initializer_list<QWidget*>{loadingSensorUnit, loadingSensorRange,
                                                          calibrationReferenceFrequency}) {
        const auto edited = [this, field] { editParameterField(field); };
        if (auto* combo = qobject_cast<QComboBox*>(field))
            connect(combo, &QComboBox::currentIndexChanged, this, edited);
        else
            connect(static_cast<QDoubleSpinBox*>(field), &QDoubleSpinBox::valueChanged, this, edited);
    }
    connect(calibrationBothDirections, &QCheckBox::toggled, this, [this] { editTableShape(calibrationBothDirections); });
    connect(useNaturalZero, &QCheckBox::toggled, this, &CalibrationPanel::toggleNaturalZero);
    for (QDoubleSpinBox* capacity : {positiveCalibrationCapacity, negativeCalibrationCapacity})
        connect(capacity, &QDoubleSpinBox::valueChanged, this, [this, capacity] { editCapacity(capacity); });
    connect(calibrationPointCount, &QSpinBox::valueChanged, this, [this] { editTableShape(calibrationPointCount); });
    // itemChanged also fires when code fills a cell, which is why generate() blocks the table's
    // signals while it writes the rows.
    connect(calibrationPoints, &QTableWidget::itemChanged, this, &CalibrationPanel::editPoint);
}

} // namespace mirast::desktop
