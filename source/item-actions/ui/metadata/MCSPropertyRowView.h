#pragma once

#include "item-actions/metadata/MetadataPropertyRow.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ferrow {

class DatePickerViewController;

// One editor row of the property list: the property's name and the control of its type (a
// one-line field for strings, an integers-only field, a multi-line text, the date picker), or,
// for a type the program does not know, a disabled placeholder. Shows the row it was made
// with; tells the user's edits through its signals. Names and values from the service show as
// plain text.
class MCSPropertyRowView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TitleWidth = 130;
    static constexpr int TextRowHeight = 80;
    static constexpr int UnknownRowHeight = 50;
    static constexpr int MinimumRowHeight = 30;

    explicit MCSPropertyRowView(const MetadataPropertyRow &row, QWidget *parent = nullptr);

    // The row's height: the text row 80, the placeholder 50, the others the name's height
    // wrapped 130 wide plus 10, at least 30.
    static int heightOfRow(const MetadataPropertyRow &row, const QFont &font);

    // The control that takes the keyboard focus; none for the placeholder.
    QWidget *controlView() const { return m_control; }
    // What the control holds, as the row would send it.
    std::optional<QString> currentValue() const { return m_row.currentValue(); }
    // Disabled controls carry their value as tooltip, so a long value can still be read.
    void setEditable(bool editable);
    // A tooltip that shows `text` as it stands, whatever markup it holds; empty for none.
    static QString plainToolTip(const QString &text);
    bool isEditable() const { return m_editable; }

    QLabel *titleLabel() const { return m_titleLabel; }
    QLineEdit *textField() const { return m_textField; }
    QPlainTextEdit *textView() const { return m_textView; }
    DatePickerViewController *datePicker() const { return m_datePicker; }

Q_SIGNALS:
    void textEdited(const QString &text);
    void datePicked(const QDate &day);
    void dateCleared();

private:
    MetadataPropertyRow m_row;
    QLabel *m_titleLabel;
    QWidget *m_control = nullptr;
    QLineEdit *m_textField = nullptr;
    QPlainTextEdit *m_textView = nullptr;
    DatePickerViewController *m_datePicker = nullptr;
    bool m_editable = true;
};

} // namespace ferrow
