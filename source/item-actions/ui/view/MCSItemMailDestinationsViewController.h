#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ferrow {

class ItemMailDestinationsModel;

// The recipients pane: an address field with an add button and an address-book button inside
// it, and the table of recipients, each with its language and download limit.
class MCSItemMailDestinationsViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailDestinationsViewController(ItemMailDestinationsModel &model, QWidget *parent = nullptr);

    ItemMailDestinationsModel &model() const { return m_model; }

    // The rows again, and the add button for the typed text.
    void updateViews();

    // The add button, and the address field's address-book button.
    void addDestinationAction();
    void addressButtonAction();
    // Deletes the selected row; nothing when none is selected (the Delete key).
    void deleteBackward();

    QLabel *destinationLabel() const { return m_destinationLabel; }
    QLabel *downloadDescriptionLabel() const { return m_downloadDescriptionLabel; }
    QLineEdit *destinationTextField() const { return m_destinationTextField; }
    QAction *addressBookButton() const { return m_addressBookButton; }
    QPushButton *addDestinationButton() const { return m_addDestinationButton; }
    QTableView *tableView() const { return m_tableView; }

Q_SIGNALS:
    void didClickAddressBookOnTextField(QLineEdit *textField);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeCells(int first, int last);
    void refreshCells(int first, int last);
    int rowOf(QWidget *cell) const;

    ItemMailDestinationsModel &m_model;
    QLabel *m_destinationLabel;
    QLabel *m_downloadDescriptionLabel;
    QLineEdit *m_destinationTextField;
    QAction *m_addressBookButton;
    QPushButton *m_addDestinationButton;
    QTableView *m_tableView;
};

} // namespace ferrow
