#pragma once

#include <QList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QToolButton;

namespace ferrow {

class AddressBookModel;

// The service's address book: the source list (entries, users, groups) on the left, the chosen
// source's table on the right, with a search field that filters it and a reload button.
class MCSAddressBookViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSAddressBookViewController(AddressBookModel &model, QWidget *parent = nullptr);

    AddressBookModel &model() const { return m_model; }
    // The chosen rows of the table shown, in the order they were chosen.
    QList<int> selectedRows() const;

    QListWidget *sourceTableView() const { return m_sourceTableView; }
    QTableView *addressTableView() const { return m_addressTableView; }
    QTableView *addressGroupsTableView() const { return m_addressGroupsTableView; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *reloadButton() const { return m_reloadButton; }
    QSplitter *splitView() const { return m_splitView; }

private:
    void reloadRows();
    void showContentType(int contentType);

    AddressBookModel &m_model;
    QLineEdit *m_searchField;
    QToolButton *m_reloadButton;
    QSplitter *m_splitView;
    QListWidget *m_sourceTableView;
    QStackedWidget *m_splitViewRight;
    QTableView *m_addressTableView;
    QTableView *m_addressGroupsTableView;
    QStandardItemModel *m_addressRows;
    QStandardItemModel *m_groupRows;
};

} // namespace ferrow
