#include "item-actions/ui/metadata/DatePickerViewController.h"

#include "item-actions/metadata/MetadataPropertyRow.h"
#include "support/localization/L10n.h"
#include "support/ui/PopoverPlacement.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

DatePickerPopoverContentViewController::DatePickerPopoverContentViewController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_datePicker(new QCalendarWidget(this))
{
    // The click that closes the popover on its own button must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_datePicker->setGridVisible(false);
    m_datePicker->setSelectedDate(QDate::currentDate());
    layout->addWidget(m_datePicker);
    // Every change the user makes counts, the arrow and page keys as well as a click; a click or
    // Enter on the day already selected chooses it too.
    connect(m_datePicker, &QCalendarWidget::selectionChanged, this,
            [this] { Q_EMIT didChangeDate(m_datePicker->selectedDate()); });
    connect(m_datePicker, &QCalendarWidget::clicked, this, &DatePickerPopoverContentViewController::didChangeDate);
    connect(m_datePicker, &QCalendarWidget::activated, this, &DatePickerPopoverContentViewController::didChangeDate);
    adjustSize();
}

DatePickerViewController::DatePickerViewController(QWidget *parent)
    : QWidget(parent)
    , m_textField(new QLineEdit(this))
    , m_calendarButton(new QToolButton(this))
    , m_clearButton(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_textField->setReadOnly(true);
    m_textField->setFixedWidth(110);
    m_textField->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_textField);
    m_calendarButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_calendarButton->setToolTip(L10n::metadataDatePickerCalendar());
    m_calendarButton->setAccessibleName(L10n::metadataDatePickerCalendar());
    layout->addWidget(m_calendarButton);
    m_clearButton->setText(L10n::metadataDatePickerClear());
    layout->addWidget(m_clearButton);
    layout->addStretch();
    connect(m_calendarButton, &QToolButton::clicked, this, &DatePickerViewController::calenderAction);
    connect(m_clearButton, &QToolButton::clicked, this, &DatePickerViewController::clearAction);
}

DatePickerViewController::~DatePickerViewController()
{
    if (m_popover)
        m_popover->close();
}

void DatePickerViewController::setDate(const std::optional<QDate> &date)
{
    m_date = date;
    if (!date)
        return;
    m_textField->setText(MetadataPropertyRow::dayText(*date));
    if (m_popover) {
        // Showing the day is not the user choosing it.
        const QSignalBlocker blocker(m_popover);
        m_popover->datePicker()->setSelectedDate(*date);
    }
}

void DatePickerViewController::setPickerEnabled(bool enabled)
{
    m_enabled = enabled;
    m_calendarButton->setEnabled(enabled);
    m_clearButton->setEnabled(enabled);
    m_calendarButton->setVisible(enabled);
    m_clearButton->setVisible(enabled);
    m_textField->setEnabled(enabled);
    if (!enabled && m_popover)
        m_popover->close();
}

bool DatePickerViewController::isPopoverShown() const
{
    return m_popover && m_popover->isVisible();
}

void DatePickerViewController::calenderAction()
{
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    if (!m_enabled)
        return;
    m_popover = new DatePickerPopoverContentViewController(this);
    // The calendar opens on the chosen day, or today when there is none; nothing is chosen
    // until the user changes it.
    {
        const QSignalBlocker blocker(m_popover);
        m_popover->datePicker()->setSelectedDate(m_date.value_or(QDate::currentDate()));
    }
    connect(m_popover, &DatePickerPopoverContentViewController::didChangeDate, this,
            &DatePickerViewController::datePickerPopoverContentViewControllerDidChangeDate);
    showPopover(m_popover, m_calendarButton, PopoverEdge::right);
}

void DatePickerViewController::clearAction()
{
    m_textField->setText(QString());
    Q_EMIT cleared();
}

void DatePickerViewController::datePickerPopoverContentViewControllerDidChangeDate(const QDate &date)
{
    // A click on a new day reports it twice (the selection, then the click).
    if (m_date == date && m_textField->text() == MetadataPropertyRow::dayText(date))
        return;
    setDate(date);
    Q_EMIT datePicked(date);
}

} // namespace ferrow
