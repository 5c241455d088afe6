#pragma once

#include <QDate>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCalendarWidget;
class QLineEdit;
class QToolButton;

namespace ferrow {

// The popover of the date picker: a calendar that reports every change of its day the user
// makes (keyboard moves included) and every day clicked or entered.
class DatePickerPopoverContentViewController : public QFrame
{
    Q_OBJECT

public:
    explicit DatePickerPopoverContentViewController(QWidget *parent = nullptr);

    QCalendarWidget *datePicker() const { return m_datePicker; }

Q_SIGNALS:
    void didChangeDate(const QDate &date);

private:
    QCalendarWidget *m_datePicker;
};

// A day chooser: a field showing the day as "yyyy/MM/dd", a calendar button opening a popover,
// and a Clear button that empties the field. An empty field means no day is chosen, whatever
// the last day was; the field is never typed into, so it always shows a day the calendar or
// setDate() gave. Disabled, the buttons disappear and only the field stays.
class DatePickerViewController : public QWidget
{
    Q_OBJECT

public:
    explicit DatePickerViewController(QWidget *parent = nullptr);
    ~DatePickerViewController() override;

    // Shows the day; none only forgets the day and leaves the field as it is.
    void setDate(const std::optional<QDate> &date);
    const std::optional<QDate> &date() const { return m_date; }
    void setPickerEnabled(bool enabled);
    bool isPickerEnabled() const { return m_enabled; }

    // The calendar button: opens the popover, or closes the open one.
    void calenderAction();
    // The Clear button.
    void clearAction();
    bool isPopoverShown() const;
    DatePickerPopoverContentViewController *popover() const { return m_popover; }

    QLineEdit *textField() const { return m_textField; }
    QToolButton *calendarButton() const { return m_calendarButton; }
    QToolButton *clearButton() const { return m_clearButton; }

Q_SIGNALS:
    // The user chose a day in the calendar.
    void datePicked(const QDate &date);
    // The user emptied the field.
    void cleared();

private:
    void datePickerPopoverContentViewControllerDidChangeDate(const QDate &date);

    QLineEdit *m_textField;
    QToolButton *m_calendarButton;
    QToolButton *m_clearButton;
    std::optional<QDate> m_date;
    bool m_enabled = true;
    QPointer<DatePickerPopoverContentViewController> m_popover;
};

} // namespace ferrow
