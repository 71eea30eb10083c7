/*
 * Shows the TEDS state that the controller holds by pulling it at each refresh and writing it into
 * widgets owned elsewhere. refresh settles visibility and buttons first, then leaves early if TEDS
 * is unsupported, a read is running or there is no readout; otherwise the teds_card_text functions
 * supply the texts. toggleRaw merely flips showRaw_, so a refresh must follow before the view
 * changes.
 */
#include "desktop/panels/teds_card.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/teds_card_text.h"

#include <QLabel>
#include <QPushButton>

namespace mirast::desktop {
namespace {

void hide(QWidget* widget)
{
    if (widget)
        widget->setVisible(false);
}

} // namespace

// The widgets are kept as QPointer, which turns null once Qt deletes its widget; hence the null
// checks in refresh.
TedsCard::TedsCard(const Widgets& widgets)
    : card_(widgets.card), info_(widgets.info), raw_(widgets.raw), read_(widgets.read), clear_(widgets.clear),
      toggleRaw_(widgets.toggleRaw), banner_(widgets.banner)
{
}

void TedsCard::refresh(const Controller& controller, const PanelState& state)
{
    const bool supported = controller.supportsTeds();
    if (card_)
        card_->setVisible(supported);
    // The banner is a separate widget, so hiding the card alone would leave it standing.
    if (!supported)
        hide(banner_);
    const bool canConfigure = controller.canConfigure();
    if (read_)
        read_->setEnabled(canConfigure && supported && !state.capturing);
    const bool overridden = supported && controller.hasTedsOverride();
    if (clear_) {
        clear_->setVisible(overridden);
        clear_->setEnabled(canConfigure && overridden && !state.capturing && !state.calibrationDirty);
        // Greyed for the multipoint draft, also an empty generated table: it
        // says which step frees it.
        const QString tip = state.capturing || state.calibrationDirty
                                ? uiText("多点标定尚未保存或取消：请先保存标定，或点击「取消本次标定」，再恢复设备参数。")
                                : uiText("拔出 TEDS 传感器或不再使用 TEDS 临时参数时，恢复设备内保存的原有传感器参数。");
        if (clear_->toolTip() != tip)
            clear_->setToolTip(tip);
    }
    if (!supported)
        return;
    // The wait is told where the user clicked; the readout follows when it comes.
    if (controller.tedsReadRunning()) {
        if (info_)
            info_->setText(uiText("正在读取 TEDS 电子铭牌…"));
        // Banner and raw view keep their previous content until a refresh finds the read finished.
        return;
    }
    const std::optional<TedsReadout> readout = controller.tedsReadout();
    if (!readout) {
        hide(banner_);
        if (info_)
            info_->setText(uiText("点击「读取 TEDS」查询传感器电子铭牌（仅停采时只读查询，不开启激励）。"));
        refreshRawView(QString());
        return;
    }
    const QString rawText = tedsRawText(*readout);
    const ChannelDescriptor* channel = controller.selectedChannel();
    if (info_)
        info_->setText(tedsInfoText(*readout, channel));
    const std::optional<QString> banner = tedsBannerText(*readout, channel, state.nameplateDraftPending);
    if (banner_) {
        if (banner)
            banner_->setText(*banner);
        banner_->setVisible(banner.has_value());
    }
    refreshRawView(rawText);
}

void TedsCard::refreshRawView(const QString& rawText)
{
    // Without bytes the view folds again, so the next readout starts with its raw data hidden.
    // This comes before the button text is chosen from showRaw_.
    if (rawText.isEmpty())
        showRaw_ = false;
    if (toggleRaw_) {
        toggleRaw_->setVisible(!rawText.isEmpty());
        toggleRaw_->setText(showRaw_ ? uiText("收起原始数据") : uiText("查看原始数据"));
    }
    if (raw_) {
        raw_->setText(rawText);
        raw_->setVisible(!rawText.isEmpty() && showRaw_);
    }
}

} // namespace mirast::desktop
