/*
 * Replaces the calendar popup of a date-time field with a picker that also sets the time of day.
 * The field catches arrow presses, F4 and Alt+Down and toggles the popup, which copies the field's
 * value into its own widgets when it opens. From then on a change of the selected day or of a time
 * field is written back at once, while turning to another month or year only moves the calendar
 * page. The loading flag and signal blockers keep those programmatic updates from being taken for
 * user input.
 */
#include "desktop/panels/date_time_edit.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace mirast::desktop {
namespace {

// Overrides only the displayed text; range, stepping and parsing stay those of QSpinBox.
class ZeroPaddedSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    ~ZeroPaddedSpinBox() override = default;

    QString textFromValue(int value) const override { return zeroPaddedText(value); }
};

// Languages other than English and Traditional Chinese get the mainland Chinese locale, so there
// is a usable result for an unknown code too.
QLocale pickerLocale()
{
    const QString language = activeLanguage();
    if (language == QLatin1String("en"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    if (language == QLatin1String("zh_TW"))
        return QLocale(QLocale::Chinese, QLocale::Taiwan);
    return QLocale(QLocale::Chinese, QLocale::China);
}

QPushButton* pickerButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QSpinBox* timeField(const char* name, int maximum, QWidget* parent)
{
    auto* box = new ZeroPaddedSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, maximum);
    // Wrapping stays inside one field: stepping minutes up from 59 gives 0 and leaves the hour as
    // it was.
    box->setWrapping(true);
    box->setAlignment(Qt::AlignCenter);
    box->setFixedSize(76, 32);
    return box;
}

QLabel* colonLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral(":"), parent);
    label->setObjectName(QStringLiteral("dateTimeColon"));
    return label;
}

void selectMonthItem(QComboBox* month, int value)
{
    // Looks the month up by its stored number, not by its label, so it works in each display
    // language. An unknown number leaves the selection alone.
    const int index = month->findData(value);
    if (index >= 0)
        month->setCurrentIndex(index);
}

} // namespace

QString zeroPaddedText(int value)
{
    // Two is a minimum width: 7 becomes "07", 12 stays "12", and a longer number is not cut.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

DateTimeEdit::DateTimeEdit(const QDateTime& initial, QWidget* parent)
    : QDateTimeEdit(initial, parent)
{
    setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Only so that the style draws the drop-down arrow; our picker replaces it.
    setCalendarPopup(true);
    // The field is the popup's parent, so Qt destroys the popup together with it.
    popup_ = new Popup(this);
}

DateTimeEdit::~DateTimeEdit() = default;

void DateTimeEdit::openPicker()
{
    if (popup_->isVisible())
        popup_->hide();
    else
        popup_->openBelowOwner();
}

bool DateTimeEdit::onArrow(const QPoint& position) const
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.subControls = QStyle::SC_All;
    const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    // The style's own arrow rectangle counts, and so do the rightmost 28 pixels, so the press area
    // does not hang on what the style reports. In a field 200 wide, x = 172 and beyond is arrow.
    return arrow.contains(position) || position.x() >= width() - 28;
}

void DateTimeEdit::mousePressEvent(QMouseEvent* event)
{
    const bool arrow = onArrow(event->position().toPoint());
    if (event->button() == Qt::LeftButton && arrow) {
        openPicker();
        event->accept();
        return;
    }
    // QDateTimeEdit opens its own calendar for a press of any button on the
    // arrow; only our picker may open there.
    if (arrow) {
        // Calling the grandparent skips the calendar handling of QDateTimeEdit but keeps the
        // ordinary spin box reaction to the press.
        QAbstractSpinBox::mousePressEvent(event);
        return;
    }
    QDateTimeEdit::mousePressEvent(event);
}

void DateTimeEdit::keyPressEvent(QKeyEvent* event)
{
    // F4 and Alt+Down are the usual keys for opening a combo box; a plain Down must still reach
    // the base class, which steps the current section.
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier);
    if (event->key() == Qt::Key_F4 || altDown) {
        openPicker();
        event->accept();
        return;
    }
    QDateTimeEdit::keyPressEvent(event);
}

// Builds the widgets from top to bottom and connects them last. Qt::Popup makes this a window of
// its own despite the parent, and it closes on a press outside.
DateTimeEdit::Popup::Popup(DateTimeEdit* field)
    : QFrame(field, Qt::Popup | Qt::FramelessWindowHint)
    , owner(field)
{
    setObjectName(QStringLiteral("dateTimePickerPopup"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The calendar's minimum of 340 plus the two side margins of 12 gives exactly 364; change
    // these numbers together.
    setFixedWidth(364);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    const QLocale locale = pickerLocale();
    buildNavigation(layout, locale);
    buildCalendar(layout, locale);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("dateTimeDivider"));
    layout->addWidget(divider);
    buildTimeRow(layout);
    buildButtons(layout);
    connectSignals();
    hide();
}

DateTimeEdit::Popup::~Popup() = default;

void DateTimeEdit::Popup::buildNavigation(QVBoxLayout* layout, const QLocale& locale)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* previous = pickerButton(QStringLiteral("‹"), "dateTimePrevMonth", this);
    auto* next = pickerButton(QStringLiteral("›"), "dateTimeNextMonth", this);
    previous->setFixedSize(32, 32);
    next->setFixedSize(32, 32);
    year = new QSpinBox(this);
    year->setObjectName(QStringLiteral("dateTimeYear"));
    year->setRange(1970, 2099);
    year->setFixedSize(108, 32);
    month = new QComboBox(this);
    month->setObjectName(QStringLiteral("dateTimeMonth"));
    month->setFixedSize(112, 32);
    const bool english = activeLanguage() == QLatin1String("en");
    // Each item carries its month number, 1 to 12, as data, so handlers need not derive it from
    // the index. Filling the box already changes its current index, which is harmless only because
    // connectSignals runs later, when the calendar exists.
    for (int m = 1; m <= 12; ++m) {
        const QString text = english ? locale.standaloneMonthName(m, QLocale::ShortFormat)
                                     : QStringLiteral("%1月").arg(m);
        month->addItem(text, m);
    }
    row->addWidget(previous);
    row->addStretch();
    row->addWidget(year);
    row->addWidget(month);
    row->addStretch();
    row->addWidget(next);
    layout->addLayout(row);
    // The calendar is created after this row, but the lambda reads the member on the click, when
    // it is set.
    connect(previous, &QPushButton::clicked, this, [this] { calendar->showPreviousMonth(); });
    connect(next, &QPushButton::clicked, this, [this] { calendar->showNextMonth(); });
}

void DateTimeEdit::Popup::buildCalendar(QVBoxLayout* layout, const QLocale& locale)
{
    calendar = new QCalendarWidget(this);
    calendar->setObjectName(QStringLiteral("dateTimeCalendar"));
    calendar->setLocale(locale);
    // The row built by buildNavigation takes the place of the built-in bar.
    calendar->setNavigationBarVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(340, 224);
    // This is the name of a Qt-internal child, so the lookup may yield null and the grid setting
    // is then skipped.
    if (auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview")))
        view->setShowGrid(false);
    layout->addWidget(calendar);
    // Needs the calendar, since the header and weekend formats are set on it directly.
    applyTheme();
}

void DateTimeEdit::Popup::buildTimeRow(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* label = new QLabel(uiText("时间"), this);
    label->setObjectName(QStringLiteral("dateTimeSectionLabel"));
    hour = timeField("dateTimeHour", 23, this);
    minute = timeField("dateTimeMinute", 59, this);
    second = timeField("dateTimeSecond", 59, this);
    row->addWidget(label);
    row->addStretch();
    row->addWidget(hour);
    row->addWidget(colonLabel(this));
    row->addWidget(minute);
    row->addWidget(colonLabel(this));
    row->addWidget(second);
    layout->addLayout(row);
}

void DateTimeEdit::Popup::buildButtons(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* now = pickerButton(uiText("现在"), "dateTimeNow", this);
    auto* confirm = pickerButton(uiText("确定"), "dateTimeConfirm", this);
    now->setFixedHeight(32);
    confirm->setFixedHeight(32);
    row->addWidget(now);
    row->addStretch();
    row->addWidget(confirm);
    layout->addLayout(row);
    // Loading suppresses the automatic commits, so the value must be committed explicitly
    // afterwards. The popup stays open, unlike after the confirm button.
    connect(now, &QPushButton::clicked, this, [this] {
        loadFromDateTime(QDateTime::currentDateTime());
        commitToOwner();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        commitToOwner();
        hide();
    });
}

void DateTimeEdit::Popup::showPage(int yearValue, int monthValue)
{
    // Changes the page on view without touching the selected date, so nothing is committed until a
    // day is picked.
    calendar->setCurrentPage(yearValue, monthValue);
}

// Must run after all build methods, because it connects the widgets they create.
void DateTimeEdit::Popup::connectSignals()
{
    connect(year, &QSpinBox::valueChanged, this, [this](int y) {
        if (!loading)
            showPage(y, calendar->monthShown());
    });
    connect(month, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports index -1 when nothing is selected, and that has no month data.
        if (index >= 0 && !loading)
            showPage(calendar->yearShown(), month->itemData(index).toInt());
    });
    // Brings the year and month boxes in line with the page, however it was turned. The blockers
    // stop the two setters from calling showPage again, which could otherwise ask for the new year
    // with a stale month.
    connect(calendar, &QCalendarWidget::currentPageChanged, this, [this](int y, int m) {
        const QSignalBlocker blockYear(year);
        const QSignalBlocker blockMonth(month);
        year->setValue(y);
        selectMonthItem(month, m);
    });
    // One click on a new day can fire both signals. The second commit then finds the field already
    // equal and does nothing.
    connect(calendar, &QCalendarWidget::clicked, this, [this] { commitToOwner(); });
    connect(calendar, &QCalendarWidget::selectionChanged, this, [this] { commitToOwner(); });
    for (QSpinBox* box : {hour, minute, second})
        connect(box, &QSpinBox::valueChanged, this, [this] { commitToOwner(); });
}

void DateTimeEdit::Popup::applyTheme()
{
    const bool dark = currentTheme() == UiTheme::Dark;
    setStyleSheet(dateTimePopupStyleSheet(currentTheme()));
    QTextCharFormat header;
    header.setForeground(QColor(dark ? "#a1a9b8" : "#52627b"));
    header.setBackground(QColor(dark ? "#1e222a" : "#f4f7fb"));
    calendar->setHeaderTextFormat(header);
    QTextCharFormat weekend;
    // Giving weekends the header's colour replaces the red that QCalendarWidget uses by default.
    weekend.setForeground(header.foreground());
    calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
}

void DateTimeEdit::Popup::openBelowOwner()
{
    // Applied at each opening, so a theme switched while the popup was closed takes effect.
    applyTheme();
    loadFromDateTime(owner->dateTime());
    // The size must be settled before the position, since the checks below use width() and
    // height().
    adjustSize();
    QPoint p = owner->mapToGlobal(QPoint(0, owner->height() + 4));
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // Flips above the field when the space below is too short. With the field's top at 900,
        // its height 32, a popup 400 high and an area ending at 1039, the popup would start at 936
        // and end at 1336, so it moves to 900 - 400 - 4 = 496. It is never placed above the area's
        // top.
        if (p.y() + height() > area.bottom())
            p.setY(std::max(area.top(), owner->mapToGlobal(QPoint(0, 0)).y() - height() - 4));
        if (p.x() + width() > area.right())
            p.setX(std::max(area.left(), area.right() - width()));
        else if (p.x() < area.left())
            p.setX(area.left());
    }
    move(p);
    show();
    raise();
}

// Fills the picker without writing to the field. An invalid value is replaced by the current date
// and time.
void DateTimeEdit::Popup::loadFromDateTime(const QDateTime& dateTime)
{
    // Selecting a date emits selectionChanged; without this flag that would commit the new date
    // with the old time fields.
    loading = true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = dateTime.isValid() ? dateTime.date() : now.date();
    const QTime time = dateTime.isValid() ? dateTime.time() : now.time();
    calendar->setSelectedDate(date);
    // Browsing leaves the selection alone, so the page is set explicitly to return from a month
    // viewed earlier.
    calendar->setCurrentPage(date.year(), date.month());
    {
        const QSignalBlocker blockYear(year);
        const QSignalBlocker blockMonth(month);
        const QSignalBlocker blockHour(hour);
        const QSignalBlocker blockMinute(minute);
        const QSignalBlocker blockSecond(second);
        year->setValue(date.year());
        selectMonthItem(month, date.month());
        hour->setValue(time.hour());
        minute->setValue(time.minute());
        second->setValue(time.second());
    }
    loading = false;
}

void DateTimeEdit::Popup::commitToOwner()
{
    if (loading)
        return;
    // The fields hold whole seconds, so a written value has zero milliseconds.
    const QDateTime picked(calendar->selectedDate(), QTime(hour->value(), minute->value(), second->value()));
    // Skipping equal values avoids needless change signals from the field; an invalid combination
    // leaves the field as it was.
    if (picked.isValid() && picked != owner->dateTime())
        owner->setDateTime(picked);
}

void DateTimeEdit::Popup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commitToOwner();
        hide();
        event->accept();
        return;
    // Closes without undoing: changes already committed while the popup was open stay in the
    // field.
    case Qt::Key_Escape:
        hide();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace mirast::desktop
