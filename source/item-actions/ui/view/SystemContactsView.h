#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QStackedLayout;
class QTableWidget;

namespace ferrow {

class AddressBookModel;

// The desktop's own contacts, one row per e-mail address; or, where the desktop has no address
// book, a line that says so.
class SystemContactsView : public QWidget
{
    Q_OBJECT

public:
    explicit SystemContactsView(AddressBookModel &model, QWidget *parent = nullptr);

    QList<int> selectedRows() const;
    QTableWidget *contactsTable() const { return m_table; }
    QLabel *unavailableLabel() const { return m_unavailable; }
    bool showsUnavailable() const;

private:
    void refresh();

    AddressBookModel &m_model;
    QStackedLayout *m_stack;
    QLabel *m_loading;
    QLabel *m_unavailable;
    QTableWidget *m_table;
};

} // namespace ferrow
