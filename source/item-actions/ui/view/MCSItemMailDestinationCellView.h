#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace ferrow {

class ItemMailDestinationsModel;

// The recipient column of a row: the e-mail address, the company line and the name, the whole
// entry as tool tip, and a button that deletes the row.
class MCSItemMailDestinationCellView : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailDestinationCellView(QWidget *parent = nullptr);

    static int cellHeight() { return 60; }

    void resetValues();
    // The row's texts.
    void configureViewsWithAddress(const ItemMailDestinationsModel &model, int row);

    QLabel *emailLabel() const { return m_emailLabel; }
    QLabel *companyLabel() const { return m_companyLabel; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QToolButton *deleteButton() const { return m_deleteButton; }

Q_SIGNALS:
    void didClickDeleteButton();

private:
    QLabel *m_emailLabel;
    QLabel *m_companyLabel;
    QLabel *m_nameLabel;
    QToolButton *m_deleteButton;
};

} // namespace ferrow
