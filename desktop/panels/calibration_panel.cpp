#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>

namespace mirast::desktop {
namespace {

QString bannerStyleSheet(bool dark)
{
    return dark ? QStringLiteral("QLabel{color:#86efac;background:#132e23;border:1px solid #1f513b;border-radius:6px;"
                                 "padding:7px 10px;font-size:12px;}")
                : QStringLiteral("QLabel{color:#166534;background:#ecfdf5;border:1px solid #bbf7d0;border-radius:6px;"
                                 "padding:7px 10px;font-size:12px;}");
}

// The raw view names its fonts in full only until the first theme change.
QString rawTedsStyleSheet(bool dark, const char* fonts)
{
    const QString sheet = dark ? QStringLiteral("QLabel{color:#9ca3af;background:#111317;border:1px solid #2c313c;"
                                                "border-radius:4px;padding:6px 8px;font-family:%1;font-size:11px;}")
                               : QStringLiteral("QLabel{color:#52627b;background:#f5f7fb;border:1px solid #dfe7f8;"
                                                "border-radius:4px;padding:6px 8px;font-family:%1;font-size:11px;}");
    return sheet.arg(QLatin1String(fonts));
}

bool isTextEntry(const QWidget* widget)
{
    if (!widget)
        return false;
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || widget->inherits("QComboBoxPrivateContainer");
}

bool captureKey(const QKeyEvent& key)
{
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
        return false;
    return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

CalibrationPanel::CalibrationPanel(Controller* controller, QWidget* nameplateForm, QWidget* parent,
                                   QHBoxLayout* nameplateActions)
    : QWidget(parent),
      session(*controller, [this](const QString& text) { showStatus(text); },
              [this](const QString& text) { showStatus(text, true); }),
      controller(controller), nameplateForm(nameplateForm)
{
    buildTree(nameplateForm, nameplateActions);
    tedsCard = std::make_unique<TedsCard>(TedsCard::Widgets{findChild<QWidget*>(QStringLiteral("tedsCard")), tedsInfoLabel, tedsRawInfoLabel,
                                                            readTedsButton, clearTedsButton, toggleTedsRawButton,
                                                            tedsBindingBanner});
    const bool dark = isDarkTheme();
    tedsBindingBanner->setStyleSheet(bannerStyleSheet(dark));
    tedsRawInfoLabel->setStyleSheet(rawTedsStyleSheet(dark, "Menlo,Consolas,monospace"));
    alignLabelColumns(nameplateForm);
    connectSignals();
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    if (qApp)
        qApp->installEventFilter(this);
    contextChanged();
    selectActiveMethod();
}

CalibrationPanel::~CalibrationPanel() = default;

QWidget* CalibrationPanel::comboField(QComboBox* combo, int width)
{
    auto* field = new QWidget;
    field->setFixedSize(width, 36);
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo);
    return field;
}

void CalibrationPanel::applyTheme()
{
    const UiTheme theme = currentTheme();
    const bool dark = theme == UiTheme::Dark;
    for (QWidget* widget : findChildren<QWidget*>())
        if (widget->property("calibrationCard").toBool())
            widget->setStyleSheet(calibrationCardStyleSheet(widget->objectName(), theme));
    if (tedsBindingBanner)
        tedsBindingBanner->setStyleSheet(bannerStyleSheet(dark));
    if (tedsRawInfoLabel)
        tedsRawInfoLabel->setStyleSheet(rawTedsStyleSheet(dark, "monospace"));
    if (modes) {
        markedActiveTab = -2;
        refresh();
    }
    update();
}

void CalibrationPanel::selectActiveMethod()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    const bool calibrated = channel && channel->scale.valid && !channel->scale.points.empty();
    // A table waiting for its device is the work in progress: the page stays
    // where it is told.
    const bool tableWaits =
        std::any_of(waiting.begin(), waiting.end(), [](const auto& entry) { return entry.second.hasTable || entry.second.hasFields; });
    modes->setCurrentIndex(calibrationDirty || captureTarget != -1 || calibrated || tableWaits ? 1 : 0);
}

// The multipoint tab is far longer than the sensitivity tab, and the page
// keeps the height of the longer one: left at the multipoint tab's scroll
// position, the view would show the blank space below the shorter tab.
void CalibrationPanel::cancel()
{
    // A save under way keeps its points until it has answered: a failed
    // save leaves them for another try.
    if (const QString wait = controller->deviceJobWaitText(); !wait.isEmpty()) {
        showStatus(wait);
        return;
    }
    reset();
    selectActiveMethod();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
            return;
        }
    }
}

bool CalibrationPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isVisible())
        return QWidget::eventFilter(watched, event);
    if (!modes || modes->currentIndex() != 1 || !captureCalibrationPoint || !captureCalibrationPoint->isEnabled())
        return QWidget::eventFilter(watched, event);
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!captureKey(key) || !watched || key.isAutoRepeat() || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window())
        return QWidget::eventFilter(watched, event);
    if (isTextEntry(widget) || isTextEntry(QApplication::focusWidget()) || isTextEntry(window()->focusWidget()))
        return QWidget::eventFilter(watched, event);
    capture(false);
    return true;
}

void CalibrationPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const auto cards = w < 850 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    for (QBoxLayout* row : {sensitivityRow, loadingRow}) {
        row->setDirection(cards);
        row->setSpacing(14);
    }
    // Longer translations may not fit side by side even above the threshold;
    // then the buttons stack rather than push the page beyond its view.
    const bool narrow = w < 790 || actionsOverflow(w);
    setActionsDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

// Whether the action row, side by side, would be wider than the view the
// panel sits in (a scroll area's viewport, or the panel itself).
bool CalibrationPanel::actionsOverflow(int w) const
{
    const QLayout* inner = loadingActions->itemAt(0)->layout();
    const QMargins card = loadingPoints->layout()->contentsMargins();
    const int pane = 2 * modes->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, modes);
    const int needed = inner->minimumSize().width() + std::max(0, loadingActions->spacing()) +
                       enableLoadingCalibration->minimumSizeHint().width() + card.left() + card.right() + pane;
    const int available = parentWidget() ? std::min(w, parentWidget()->width()) : w;
    return needed > available;
}

// A hidden tab page does not pass its new size hints on by itself.
void CalibrationPanel::setActionsDirection(QBoxLayout::Direction direction)
{
    if (loadingActions->direction() == direction)
        return;
    loadingActions->setDirection(direction);
    for (QWidget* widget = loadingPoints; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        if (widget->layout())
            widget->layout()->invalidate();
        widget->updateGeometry();
    }
}

void CalibrationPanel::withMessageCapture(const std::function<void()>& operation)
{
    const std::vector<QMetaObject::Connection> shown = showControllerMessages();
    operation();
    for (const QMetaObject::Connection& connection : shown)
        disconnect(connection);
}

std::vector<QMetaObject::Connection> CalibrationPanel::showControllerMessages()
{
    // A failure comes right after its message and puts it in the error tone.
    return {connect(controller, &Controller::message, status, [this](const QString& text) { showStatus(text); }),
            connect(controller, &Controller::failure, status,
                    [this](const QString& text) { showStatus(text, true); })};
}

void CalibrationPanel::showStatus(const QString& text, bool refusal)
{
    if (!status)
        return;
    status->setText(text);
    setStyleProperty(status, "tone", refusal ? QStringLiteral("error") : QString());
}

} // namespace mirast::desktop
