#pragma once

#include <QDateTimeEdit>
#include <QFrame>

class QCalendarWidget;
class QComboBox;
class QSpinBox;
class QVBoxLayout;

namespace mirast::desktop {

// A local date and time as "yyyy-MM-dd HH:mm:ss" whose drop-down is our own
// picker: the standard calendar popup cannot pick a time of day.
class DateTimeEdit : public QDateTimeEdit {
    Q_OBJECT

public:
    class Popup;

    explicit DateTimeEdit(const QDateTime& initial, QWidget* parent = nullptr);
    ~DateTimeEdit() override;

    // Closes an open picker, opens a closed one below the field.
    void openPicker();
    Popup* pickerPopup() const { return popup_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool onArrow(const QPoint& position) const;

    Popup* popup_ = nullptr;
};

class DateTimeEdit::Popup : public QFrame {
public:
    explicit Popup(DateTimeEdit* owner);
    ~Popup() override;

    void openBelowOwner();
    void applyTheme();
    // Writes the picked date and time into the field when it changed.
    void commitToOwner();
    void loadFromDateTime(const QDateTime& dateTime);

    DateTimeEdit* owner = nullptr;
    QCalendarWidget* calendar = nullptr;
    QSpinBox* year = nullptr;
    QComboBox* month = nullptr;
    QSpinBox* hour = nullptr;
    QSpinBox* minute = nullptr;
    QSpinBox* second = nullptr;
    bool loading = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildNavigation(QVBoxLayout* layout, const QLocale& locale);
    void buildCalendar(QVBoxLayout* layout, const QLocale& locale);
    void buildTimeRow(QVBoxLayout* layout);
    void buildButtons(QVBoxLayout* layout);
    void connectSignals();
    void showPage(int yearValue, int monthValue);
};

// "7" -> "07": the picker's time fields always show two digits.
QString zeroPaddedText(int value);

} // namespace mirast::desktop
