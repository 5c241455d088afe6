// The address-book sheet of the item mail window offscreen: entries, groups, the filter, the
// desktop's contacts where there are none, and what Select hands to the recipients.

#include "ItemActionsTestSupport.h"

#include "item-actions/ui/view/MCSAddressBookViewController.h"
#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"
#include "item-actions/ui/view/SystemContactsView.h"
#include "item-actions/ui/window/MCSAddressBookWindowController.h"
#include "item-actions/ui/window/MCSItemMailWindowController.h"
#include "support/localization/L10n.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

using namespace ferrow;
using namespace ferrow::test;

namespace {

class AddressBookWindowTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        ItemActionsFixture::SetUp();
        m_controller.reset(MCSItemMailWindowController::instantiate(targets({QStringLiteral("/Welcome.txt")}), m_services));
        m_controller->showWindow();
        ASSERT_TRUE(waitUntil([this] { return m_controller->model().isSendEnabled(); }));
    }
    void TearDown() override
    {
        m_controller.reset();
        ItemActionsFixture::TearDown();
    }
    MCSAddressBookWindowController &openAddressBook()
    {
        m_controller->destinationsViewController()->addressBookButton()->trigger();
        MCSAddressBookWindowController &sheet = *m_controller->addressBookWindowController();
        EXPECT_TRUE(sheet.isSheetShown());
        EXPECT_TRUE(waitUntil([&] { return !sheet.isProgressViewShown(); }));
        return sheet;
    }
    static void select(QTableView *table, const QList<int> &rows)
    {
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList recipients() const
    {
        QStringList emails;
        for (const auto &row : m_controller->model().destinations().rows())
            emails << row.email().value_or(QString());
        return emails;
    }

    std::unique_ptr<MCSItemMailWindowController> m_controller;
};

TEST_F(AddressBookWindowTest, PicksEntriesAndGroups)
{
    MCSAddressBookWindowController &sheet = openAddressBook();
    EXPECT_TRUE(m_events.contains(QStringLiteral("Open address book")));
    EXPECT_EQ(sheet.window()->parentWidget(), m_controller->window());
    MCSAddressBookViewController *book = sheet.ferrowAddressBookViewController();
    QTableView *entries = book->addressTableView();
    ASSERT_EQ(entries->model()->rowCount(), 3);
    EXPECT_EQ(entries->model()->headerData(2, Qt::Horizontal).toString(), L10n::addressBookTableviewColumnMailAddress());
    // Every address shows whole: the columns are as wide as their texts.
    for (int row = 0; row < entries->model()->rowCount(); ++row) {
        for (int column = 0; column < 3; ++column) {
            const QString text = entries->model()->index(row, column).data().toString();
            EXPECT_GE(entries->columnWidth(column), entries->fontMetrics().horizontalAdvance(text)) << qPrintable(text);
        }
    }
    select(entries, {1});
    shoot(sheet.window(), QStringLiteral("address-book-entries"));
    sheet.selectButton()->click();
    EXPECT_FALSE(sheet.isSheetShown());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("hanako@example.com")});

    // Two groups: their addresses in turn, the one without an e-mail address left out.
    openAddressBook();
    book->sourceTableView()->setCurrentRow(2);
    QTableView *groups = book->addressGroupsTableView();
    ASSERT_TRUE(groups->isVisible());
    ASSERT_EQ(groups->model()->rowCount(), 3);
    EXPECT_EQ(groups->model()->index(2, 1).data().toString(), QStringLiteral("2"));
    select(groups, {0, 2});
    shoot(sheet.window(), QStringLiteral("address-book-groups"));
    sheet.selectButton()->click();
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("hanako@example.com"), QStringLiteral("client@example.net"),
                                         QStringLiteral("print@example.org"), QStringLiteral("print@example.org")}));

    // The cache serves the next opening; the filter finds a department.
    const int requests = devService().log().size();
    openAddressBook();
    book->sourceTableView()->setCurrentRow(0);
    book->searchField()->setText(QStringLiteral("purch"));
    ASSERT_EQ(entries->model()->rowCount(), 1);
    EXPECT_EQ(entries->model()->index(0, 2).data().toString(), QStringLiteral("client@example.net"));
    shoot(sheet.window(), QStringLiteral("address-book-filtered"));
    sheet.cancelButton()->click();
    EXPECT_FALSE(sheet.isSheetShown());
    EXPECT_EQ(devService().log().size(), requests);
    EXPECT_EQ(recipients().size(), 4);
}

TEST_F(AddressBookWindowTest, SaysWhenTheDesktopHasNoAddressBook)
{
    MCSAddressBookWindowController &sheet = openAddressBook();
    sheet.segmentedControlAction(1);
    ASSERT_TRUE(waitUntil([&] { return sheet.peoplePickerView()->showsUnavailable(); }));
    EXPECT_EQ(sheet.peoplePickerView()->unavailableLabel()->text(), L10n::addressBookLabelNoSystemAddressBook());
    shoot(sheet.window(), QStringLiteral("address-book-no-system-address-book"));
    sheet.selectButton()->click();
    EXPECT_FALSE(sheet.isSheetShown());
    EXPECT_TRUE(recipients().isEmpty());
}

TEST_F(AddressBookWindowTest, TakesTheChosenContactsAddress)
{
    m_contacts = std::make_shared<MemorySystemContacts>(std::vector<SystemContact>{
        {QStringLiteral("Mika Tanaka"), {QStringLiteral("mika@example.jp"), QStringLiteral("mika.home@example.jp")}}});
    m_services.systemContacts = m_contacts;
    // A window made after the change, so its address book reads these contacts.
    m_controller.reset(MCSItemMailWindowController::instantiate(targets({QStringLiteral("/Welcome.txt")}), m_services));
    m_controller->showWindow();
    ASSERT_TRUE(waitUntil([this] { return m_controller->model().isSendEnabled(); }));
    MCSAddressBookWindowController &sheet = openAddressBook();
    sheet.segmentedControlAction(1);
    ASSERT_TRUE(waitUntil([&] { return sheet.peoplePickerView()->contactsTable()->rowCount() == 2; }));
    sheet.peoplePickerView()->contactsTable()->selectRow(1);
    sheet.selectButton()->click();
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("mika.home@example.jp")});
}

} // namespace
