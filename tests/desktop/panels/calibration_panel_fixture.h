/*
 * Builds a calibration panel on a fake controller and gives tests short ways to describe channels
 * and find child widgets by object name. A test that uses the helpers calls build first, because
 * select and part dereference the controller and panel it creates. TearDown destroys both after
 * the test.
 */
#pragma once

#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller_fixture.h"

#include <QWidget>

#include <memory>
#include <ostream>

// Lives in the global namespace beside QString, where GoogleTest's argument-dependent lookup finds
// it when printing a failed comparison.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace mirast::desktop::testing {

// A panel over a scripted source whose channels the test describes.
class CalibrationPanelTest : public ControllerTest {
protected:
    static ChannelDescriptor channelOf(const std::string& id, InputKind input)
    {
        ChannelDescriptor channel = mirast::testing::makeChannel(id);
        channel.name = id;
        channel.input = input;
        return channel;
    }

    // A voltage input whose voltage input is calibrated (a 10 V limit).
    static ChannelDescriptor calibratedVoltage(const std::string& id)
    {
        ChannelDescriptor channel = channelOf(id, InputKind::voltage);
        channel.voltageLimit = 10.0;
        channel.inputCalibrationRevision = "voltage-cal-1";
        return channel;
    }

    void build(ChannelList channels, const std::string& selected = {})
    {
        controller = fakeController(std::move(channels));
        // Selecting before construction means the panel starts on a controller that already has
        // its channel; an empty id makes no selection call.
        if (!selected.empty())
            controller->selectChannel(selected);
        panel = std::make_unique<CalibrationPanel>(controller.get(), nullptr, nullptr, nullptr);
        panel->resize(1000, 900);
    }

    void select(const std::string& id) { controller->selectChannel(id); }

    template <typename Widget>
    Widget* part(const char* name) const
    {
        auto* widget = panel->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void TearDown() override
    {
        // The panel was given a raw pointer to the controller, so it has to go first.
        panel.reset();
        controller.reset();
    }

    std::unique_ptr<Controller> controller;
    std::unique_ptr<CalibrationPanel> panel;
};

} // namespace mirast::desktop::testing
