#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace mirast::desktop {

void CalibrationPanel::saveParameters()
{
    if (!saveCalibrationParameters->isEnabled())
        return;
    if (complete())
        controller->stopPreview();
    const MultipointParameters parameters = editedLoadingParameters();
    bool saved = false;
    withMessageCapture([&] { saved = controller->saveMultipointParameters(parameters); });
    if (!saved)
        return;
    storedParameters = parameters;
    parametersSaved = complete();
    status->setText(uiText("多点标定参数已保存。"));
    refresh();
}

// Saving a captured calibration is built on top of this shell.
void CalibrationPanel::saveCalibration()
{
}

// Recalling a saved calibration is built on top of this shell.
void CalibrationPanel::recall()
{
}

void CalibrationPanel::reset()
{
    captureTarget = -1;
    captures.clear();
    tableInputSettings.reset();
    naturalZero.reset();
    parametersSaved = false;
    calibrationDirty = false;
    calibrationPoints->setRowCount(0);
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel) {
        setCapturePointHeaders(*channel, {});
        if (channel->input == InputKind::voltage)
            status->setText(uiText("请设置参考范围和点数，再生成标定点表。"));
        else if (channel->input == InputKind::iepe)
            status->setText(uiText("请设置单位、量程、参考频率和点数，再生成标定点表。"));
        else
            status->setText(uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
    } else {
        status->setText(uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
    }
    refresh();
}

} // namespace mirast::desktop
