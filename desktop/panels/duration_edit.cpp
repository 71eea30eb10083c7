/*
 * Edits a duration through three separate boxes for hours, minutes and seconds. setValue rounds to
 * whole milliseconds and splits them over the boxes, and value adds the boxes up again, so they
 * are the only place where the duration is kept. The seconds box formats its text through
 * cleanSecondsText and needs a matching locale to read that text back.
 */
#include "desktop/panels/duration_edit.h"

#include "desktop/foundation/i18n.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {
namespace {

constexpr int kFieldHeight = 36;

class CleanSecondsSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    ~CleanSecondsSpinBox() override = default;

    QString textFromValue(double value) const override { return cleanSecondsText(value, decimals()); }
};

// A template so that the caller gets back the concrete box type and can set its range. The suffix
// serves both as the visible unit and as the accessible name, and the parent takes ownership of
// the box.
template <typename Box>
Box* durationField(Box* box, const QByteArray& name, const char* suffix, QWidget* parent)
{
    box->setParent(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(uiText(suffix));
    box->setSuffix(QStringLiteral(" ") + uiText(suffix));
    box->setFixedHeight(kFieldHeight);
    return box;
}

} // namespace

QString cleanSecondsText(double value, int decimals)
{
    // QString::number is locale-independent, so the point stays "." even
    // under a German or French locale.
    QString text = QString::number(value, 'f', decimals);
    // Only digits after a point may go: "1.500" becomes "1.5" and "2.000" becomes "2", but "10"
    // formatted with no decimals keeps its zero.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

DurationEdit::DurationEdit(const char* name, double value, QWidget* parent)
    : QWidget(parent)
{
    const QByteArray base = name ? QByteArray(name) : QByteArray();
    setObjectName(QString::fromLatin1(base));
    setProperty("durationEdit", true);
    setFixedSize(300, kFieldHeight);

    hours = durationField(new QSpinBox, base + "_hours", "时", this);
    hours->setRange(0, 744);
    minutes = durationField(new QSpinBox, base + "_minutes", "分", this);
    minutes->setRange(0, 59);
    seconds = durationField(new CleanSecondsSpinBox, base + "_seconds", "秒", this);
    // Set before the range, because QDoubleSpinBox rounds its limits to the current decimals; with
    // the default of two, 59.999 would become 60.
    seconds->setDecimals(3);
    seconds->setRange(0.0, 59.999);
    seconds->setSingleStep(1.0);
    // Parsing follows the field's locale; the text always uses ".", so the
    // field must read "." as the decimal point in every user locale too.
    QLocale point = QLocale::c();
    point.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    seconds->setLocale(point);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(hours, 1);
    layout->addWidget(minutes, 1);
    layout->addWidget(seconds, 1);
    // Comes after the ranges are set, as a box clamps to the range it has at that moment.
    setValue(value);
}

DurationEdit::~DurationEdit() = default;

void DurationEdit::setValue(double value)
{
    // std::clamp would pass NaN through, so it is turned into zero first. Infinities end at the
    // nearest limit.
    const double limited = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, kMaximumSeconds);
    // Rounding before the split lets a carry reach the minutes: 59.9996 becomes 60000 ms, shown as
    // 1 minute 0 seconds. Likewise 3661.5 becomes 3661500 ms, which gives 1 hour, 1 minute and 1.5
    // seconds.
    const auto ms = static_cast<long long>(std::llround(limited * 1000.0));
    const QSignalBlocker blockHours(hours);
    const QSignalBlocker blockMinutes(minutes);
    const QSignalBlocker blockSeconds(seconds);
    hours->setValue(static_cast<int>(ms / 3600000));
    minutes->setValue(static_cast<int>((ms % 3600000) / 60000));
    seconds->setValue(static_cast<double>(ms % 60000) / 1000.0);
}

double DurationEdit::value() const
{
    return hours->value() * 3600.0 + minutes->value() * 60.0 + seconds->value();
}

} // namespace mirast::desktop
