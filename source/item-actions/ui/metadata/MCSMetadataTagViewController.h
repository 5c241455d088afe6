#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace ferrow {

// The tag editor: the item's tags as words separated by ",", wrapped over several lines.
// Disabled, it carries the tags as a tooltip, one "- <tag>" line each.
class MCSMetadataTagViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSMetadataTagViewController(QWidget *parent = nullptr);

    // Shows the text without telling textEdited().
    void setText(const QString &text);
    QString text() const;
    void setUIEnable(bool enable);

    QPlainTextEdit *tokenField() const { return m_tokenField; }
    QLabel *titleLabel() const { return m_titleLabel; }

Q_SIGNALS:
    void textEdited(const QString &text);

private:
    QLabel *m_titleLabel;
    QPlainTextEdit *m_tokenField;
    bool m_filling = false;
};

} // namespace ferrow
