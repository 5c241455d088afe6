#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ferrow {

// The link-name column of the share links table: the name being typed and the button that
// deletes the row.
class MCSShareLinkNameTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit MCSShareLinkNameTableCellView(QWidget *parent = nullptr);

    // Shows the name, unless the field already holds it (the user is typing).
    void configureViewsWithName(const QString &name);
    void setDeleteButtonHidden(bool hidden);

    QLineEdit *nameTextField() const { return m_nameTextField; }
    QToolButton *deleteButton() const { return m_deleteButton; }

Q_SIGNALS:
    // The field's whole text, at every change the user makes.
    void didChangeValue(const QString &text);
    void didClickDelete();

private:
    QLineEdit *m_nameTextField;
    QToolButton *m_deleteButton;
};

} // namespace ferrow
