/*
 * Builds the one editor that fits a property's type and keeps a private copy of the row in step
 * with it. Each edit goes into that copy first and is then signalled, so currentValue() is up to
 * date for whoever receives the signal. Tooltips for disabled editors are made from the same copy,
 * and the height is worked out apart from the widget, from type, title and font.
 */
#include "item-actions/ui/metadata/MCSPropertyRowView.h"

#include "item-actions/ui/metadata/DatePickerViewController.h"
#include "item-actions/ui/view/FormatterValidator.h"
#include "support/localization/L10n.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QToolButton>

namespace ferrow {

MCSPropertyRowView::MCSPropertyRowView(const MetadataPropertyRow &row, QWidget *parent)
    : QWidget(parent)
    , m_row(row)
    , m_titleLabel(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setFixedWidth(TitleWidth);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleLabel->setText(row.title());
    layout->addWidget(m_titleLabel, 0, Qt::AlignTop);

    switch (row.kind()) {
    case MCSItemPropertyTypeID::string:
    case MCSItemPropertyTypeID::integer:
        m_textField = new QLineEdit(this);
        if (row.kind() == MCSItemPropertyTypeID::integer)
            m_textField->setValidator(FormatterValidator::integerFormatter(m_textField));
        // The value is set before the signal is connected, so the first fill is not reported as an
        // edit. The text and date cases keep the same order.
        m_textField->setText(row.text);
        connect(m_textField, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_row.text = text;
            Q_EMIT textEdited(text);
        });
        m_control = m_textField;
        break;
    case MCSItemPropertyTypeID::text:
        m_textView = new QPlainTextEdit(this);
        // Tab moves on to the next editor instead of typing a tab.
        m_textView->setTabChangesFocus(true);
        m_textView->setPlainText(row.text);
        m_textView->document()->setDocumentMargin(4);
        connect(m_textView, &QPlainTextEdit::textChanged, this, [this] {
            m_row.text = m_textView->toPlainText();
            Q_EMIT textEdited(m_row.text);
        });
        m_control = m_textView;
        break;
    case MCSItemPropertyTypeID::date:
        m_datePicker = new DatePickerViewController(this);
        // A date reaches the picker only if the row both has one and marks it as shown; otherwise
        // the picker keeps its initial state.
        if (row.dateShown && row.date)
            m_datePicker->setDate(row.date);
        connect(m_datePicker, &DatePickerViewController::datePicked, this, [this](const QDate &day) {
            m_row.pickDate(day);
            Q_EMIT datePicked(day);
        });
        connect(m_datePicker, &DatePickerViewController::cleared, this, [this] {
            m_row.clearDate();
            Q_EMIT dateCleared();
        });
        // The calendar button stands for the picker in the focus chain, while the layout below
        // takes the picker as a whole.
        m_control = m_datePicker->calendarButton();
        break;
    case MCSItemPropertyTypeID::unknown: {
        auto *placeholder = new QLabel(L10n::metadataPropertyUnsupported(), this);
        placeholder->setTextFormat(Qt::PlainText);
        placeholder->setEnabled(false);
        layout->addWidget(placeholder, 1, Qt::AlignTop);
        // Leaves m_control null, which takes the row out of the Tab order, and skips the layout
        // call below, which needs a control.
        return;
    }
    }
    layout->addWidget(m_datePicker ? static_cast<QWidget *>(m_datePicker) : m_control, 1);
}

// The font must be the title label's, since the title is measured as it wraps in the label's fixed
// width. The 10 is added only from a measured height of 30 up: 17 gives 30, 29 gives 30, 34 gives
// 44.
int MCSPropertyRowView::heightOfRow(const MetadataPropertyRow &row, const QFont &font)
{
    switch (row.kind()) {
    case MCSItemPropertyTypeID::text:
        return TextRowHeight;
    case MCSItemPropertyTypeID::unknown:
        return UnknownRowHeight;
    default:
        break;
    }
    const QRect box = QFontMetrics(font).boundingRect(QRect(0, 0, TitleWidth, 50), Qt::TextWordWrap, row.title());
    const int height = row.title().isEmpty() ? 0 : box.height();
    return height < MinimumRowHeight ? MinimumRowHeight : height + 10;
}

// The conversion keeps line breaks and runs of spaces, so a list with one entry per line stays
// one. Empty text returns early because converting it would give markup that is no longer empty.
QString MCSPropertyRowView::plainToolTip(const QString &text)
{
    // Tooltips take text that looks like markup as markup: a value from the service is escaped.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void MCSPropertyRowView::setEditable(bool editable)
{
    m_editable = editable;
    // Taken from the row's copy at the time of the call; a row without a value gets an empty
    // string and so no tooltip. Enabling clears the tooltip again.
    const QString tooltip = editable ? QString() : plainToolTip(currentValue().value_or(QString()));
    // At most one of the three editor pointers is set, by the type in the constructor. For a
    // placeholder none is, and only the flag changes.
    if (m_textField) {
        m_textField->setEnabled(editable);
        m_textField->setToolTip(tooltip);
    }
    if (m_textView) {
        m_textView->setReadOnly(!editable);
        m_textView->setEnabled(editable);
        m_textView->setToolTip(tooltip);
    }
    if (m_datePicker) {
        m_datePicker->setPickerEnabled(editable);
        m_datePicker->textField()->setToolTip(tooltip);
    }
}

} // namespace ferrow
