// The item mail window offscreen against the local service: loading, the panes under the demo
// and the strict enterprise, recipients, popovers, alerts, sending and closing, with the
// screenshots of each state.

#include "ItemActionsTestSupport.h"

#include "item-actions/ui/view/MCSHelpPopoverViewController.h"
#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"
#include "item-actions/ui/view/MCSItemMailFooterViewController.h"
#include "item-actions/ui/view/MCSItemMailLangCellView.h"
#include "item-actions/ui/view/MCSItemMailDownloadLimitCellView.h"
#include "item-actions/ui/view/MCSItemMailMessageComposeViewController.h"
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/view/MCSItemSummaryViewController.h"
#include "item-actions/ui/view/MCSItemsViewController.h"
#include "item-actions/ui/window/MCSItemMailWindowController.h"
#include "support/localization/L10n.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// The trailing slash marks a folder: the tests look up the first entry with fileID and the second
// with folderID. The order matters too, because the summary text, the item ids and row 1 of the
// items popover are all checked against it.
const QStringList DemoItems = {QStringLiteral("/Design Review/teaser.mp4"), QStringLiteral("/Design Review/Meetings/")};

// Holds one window controller per test and counts its two closing signals. A test calls open()
// first, since the helpers below use m_controller without checking it, then waits for ready()
// before it drives the panes.
class ItemMailWindowTest : public ItemActionsFixture
{
protected:
    void TearDown() override
    {
        // The controller was built with the fixture's services, so it has to go before the base
        // class takes its own state down.
        m_controller.reset();
        ItemActionsFixture::TearDown();
    }

    // Replaces any controller held so far, so a reference returned earlier dangles after a second
    // call. Both signals are connected before the window is shown, so that nothing emitted while
    // it opens is missed by the counters.
    MCSItemMailWindowController &open(const QStringList &paths)
    {
        m_controller.reset(MCSItemMailWindowController::instantiate(targets(paths), m_services));
        QObject::connect(m_controller.get(), &ItemMailController::didSendItemMail, [this] { ++m_sent; });
        QObject::connect(m_controller.get(), &ItemMailController::finished, [this] { ++m_finished; });
        m_controller->showWindow();
        return *m_controller;
    }
    // An enabled Send button stands for the end of loading; the first test shows that it is
    // disabled while the answer for the user is held back. Returns false when the wait runs out,
    // so callers wrap it in ASSERT_TRUE.
    bool ready() { return waitUntil([this] { return m_controller->footerViewController()->sendButton()->isEnabled(); }); }
    // The alert sheet open on the window, if any.
    QMessageBox *sheet() const
    {
        // The search goes through all descendants of the window and can also meet a box that is
        // closed but not yet deleted, hence the visibility check. The null result lets callers
        // poll for an alert with waitUntil.
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    // Adds a recipient as a user would. In Qt setText emits textChanged but not textEdited, which
    // is for typing alone, so the signal is sent by hand. A click on a disabled button does
    // nothing: an address the pane does not accept is dropped here without an error, and the
    // caller has to check the rows.
    void typeRecipient(const QString &address)
    {
        MCSItemMailDestinationsViewController *pane = m_controller->destinationsViewController();
        pane->destinationTextField()->setText(address);
        Q_EMIT pane->destinationTextField()->textEdited(address);
        pane->addDestinationButton()->click();
    }
    // Finds the widget set on one table cell; column 1 holds the language and column 2 the
    // download limit. The cast gives null when the row has no widget or one of another type, and
    // callers use the result directly, so the row must exist first.
    template<typename Cell>
    Cell *cell(int row, int column) const
    {
        QTableView *table = m_controller->destinationsViewController()->tableView();
        return qobject_cast<Cell *>(table->indexWidget(table->model()->index(row, column)));
    }
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so it follows by hand. The index is set first, so that a slot reading the box already
    // finds the new entry.
    static void choose(QComboBox *box, int index)
    {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    std::unique_ptr<MCSItemMailWindowController> m_controller;
    // GoogleTest makes a new fixture object for each test, so both counters start from zero
    // without a reset.
    int m_sent = 0;
    int m_finished = 0;
};

TEST_F(ItemMailWindowTest, ComposesAndSendsAnItemMail)
{
    // The gate holds the answer for the user until release(), which keeps the window in its
    // loading state for as long as the checks and the screenshot need. The fault has to be in
    // place before open(), or the request could be answered straight away; times(1) limits it to a
    // single request.
    RequestGate loading(200, QJsonDocument(m_userJson).toJson());
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWith(loading.handler()).times(1));
    MCSItemMailWindowController &controller = open(DemoItems);
    EXPECT_EQ(controller.window()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(controller.window()->windowTitle(), L10n::itemMailWindowTitle());
    // Waiting for the request in the log makes sure that the state checked next is that of a load
    // under way, not of a window that has yet to ask.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) == 1; }));
    EXPECT_TRUE(controller.isProgressViewShown());
    EXPECT_FALSE(controller.footerViewController()->sendButton()->isEnabled());
    EXPECT_FALSE(controller.footerViewController()->attentionLabel()->isVisible());
    shoot(controller.window(), QStringLiteral("item-mail-loading"));
    loading.release();

    ASSERT_TRUE(ready());
    EXPECT_FALSE(controller.isProgressViewShown());
    EXPECT_TRUE(controller.footerViewController()->attentionLabel()->isVisible());
    // The summary shows bare names: the parent folder and the slash at the end of the Meetings
    // path are both gone.
    EXPECT_EQ(controller.itemSummaryViewController()->filenameLabel()->text(), QStringLiteral("teaser.mp4, Meetings"));
    EXPECT_EQ(controller.itemSummaryViewController()->itemIDs(), (QStringList{fileID(DemoItems[0]), folderID(DemoItems[1])}));
    EXPECT_EQ(controller.messageComposeViewController()->subjectTextField()->text(), QStringLiteral("Files from Demo Enterprise"));
    // Nothing has been typed, so these 16 characters come from the window itself. The last check
    // of this test compares the posted password with the same field.
    EXPECT_EQ(controller.settingsViewController()->passwordTextField()->text().size(), 16);
    EXPECT_TRUE(controller.settingsViewController()->autoSendPasswordCheckBox()->isVisible());
    shoot(controller.window(), QStringLiteral("item-mail-ready"));

    // Two recipients: one typed and English, one allowed a single download.
    MCSItemMailDestinationsViewController *recipients = controller.destinationsViewController();
    // This goes around typeRecipient because only the state of the button matters here: without a
    // dot after the at sign the address cannot be added.
    recipients->destinationTextField()->setText(QStringLiteral("client@example"));
    Q_EMIT recipients->destinationTextField()->textEdited(QStringLiteral("client@example"));
    EXPECT_FALSE(recipients->addDestinationButton()->isEnabled());
    typeRecipient(QStringLiteral("client@example.net"));
    // A successful add empties the field and disables the button again, so the same address cannot
    // go in twice by a second click.
    EXPECT_TRUE(recipients->destinationTextField()->text().isEmpty());
    EXPECT_FALSE(recipients->addDestinationButton()->isEnabled());
    typeRecipient(QStringLiteral("partner@example.org"));
    // Row 0 gets entry 1 of the language box, posted below as "en", while row 1 keeps its preset
    // "ja". The limit is set the other way round: row 1 gets entry 1, posted as a download_limit
    // of 1, and row 0 is posted without that key.
    choose(cell<MCSItemMailLangCellView>(0, 1)->popupButton(), 1);
    choose(cell<MCSItemMailDownloadLimitCellView>(1, 2)->popupButton(), 1);
    EXPECT_EQ(recipients->tableView()->rowHeight(0), 60);
    shoot(controller.window(), QStringLiteral("item-mail-two-recipients"));

    // The items popover, and the help popover; a second click closes each.
    QToolButton *showItems = controller.itemSummaryViewController()->showItemsButton();
    // The button is offered because there are two items; with the single file of a later test it
    // is hidden.
    ASSERT_TRUE(showItems->isVisible());
    // The delegate method is called directly, with the button as the anchor for the popover. It
    // works as a toggle: the same call opens the popover and, further down, closes it.
    controller.itemSummaryViewControllerDidClickShowItemsButton(showItems);
    ASSERT_TRUE(controller.itemsPopover() && controller.itemsPopover()->isVisible());
    EXPECT_EQ(controller.itemsPopover()->size(), QSize(320, 90));
    EXPECT_EQ(controller.itemsPopover()->listView()->item(1)->text(), QStringLiteral("Meetings"));
    shoot(controller.window(), QStringLiteral("item-mail-items-popover"));
    controller.itemSummaryViewControllerDidClickShowItemsButton(showItems);
    // The popover may go only after further events have run, so the pointer is polled until it is
    // null instead of being checked once.
    EXPECT_TRUE(waitUntil([&] { return !controller.itemsPopover(); }));

    MCSItemMailSettingsViewController *options = controller.settingsViewController();
    options->helpButtonAction();
    ASSERT_TRUE(options->popover() && options->popover()->isVisible());
    EXPECT_EQ(options->popover()->size(), QSize(250, 77));
    EXPECT_EQ(options->popover()->titleLabel()->text(), L10n::itemMailCheckBoxNotifyTitle());
    EXPECT_EQ(options->popover()->messageLabel()->text(), L10n::itemMailCheckBoxNotifyTooltip());
    shoot(controller.window(), QStringLiteral("item-mail-help-popover"));
    options->helpButtonAction();
    EXPECT_TRUE(waitUntil([&] { return !options->popover(); }));

    // A third address without a dot after the at sign: the alert names it, nothing is posted.
    controller.model().destinations().addAddresses({MCSAddress(QJsonObject{{QStringLiteral("email"), QStringLiteral("taro@example")}})});
    // The address went in through the model because the text field would have refused it, as it
    // did "client@example" above. That leaves the check made on sending as the one that has to
    // stop it.
    controller.footerViewController()->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->text(), L10n::itemMailAlertInvalidEmailAddress(QStringLiteral("taro@example")));
    // The alert repeats text that came from input. As plain text, any markup inside an address is
    // shown as it is and not rendered.
    EXPECT_EQ(sheet()->textFormat(), Qt::PlainText);
    shoot(controller.window(), QStringLiteral("item-mail-invalid-address-alert"));
    sheet()->accept();
    EXPECT_EQ(postedItemMails(), 0);
    // Delete removes the selected row.
    recipients->tableView()->selectRow(2);
    // The bad address is row 2, after the two added before. The key event is sent straight to the
    // table, so the test does not depend on keyboard focus, and sendEvent returns only after it is
    // handled, so the row count can be read at once.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(recipients->tableView(), &del);
    EXPECT_EQ(controller.model().destinations().rowCount(), 2);

    // Sending: the panes are covered until the answer, then the window closes.
    RequestGate posting(201, R"({"id": 1001, "notify": true})");
    // The request is logged when it arrives, while its answer waits in the gate. That is why the
    // count of posted mails reaches 1 before release() and the sending state can be looked at in
    // between.
    devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails")).respondWith(posting.handler()).times(1));
    controller.footerViewController()->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return postedItemMails() == 1; }));
    EXPECT_TRUE(controller.isProgressViewShown());
    EXPECT_FALSE(controller.footerViewController()->sendButton()->isEnabled());
    shoot(controller.window(), QStringLiteral("item-mail-sending"));
    posting.release();
    // The wait is for finished, and the count of sent mails is checked right after it: by the time
    // a controller reports that it is finished, a successful send must already have been reported.
    ASSERT_TRUE(waitUntil([this] { return m_finished == 1; }));
    EXPECT_EQ(m_sent, 1);
    EXPECT_FALSE(controller.window()->isVisible());

    // Dereferencing is fine here because the wait above has already seen one posted mail.
    const QJsonObject body = *postedItemMail();
    EXPECT_EQ(body.value(QStringLiteral("destinations")).toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("client@example.net")}, {QStringLiteral("lang"), QStringLiteral("en")}},
                          QJsonObject{{QStringLiteral("email"), QStringLiteral("partner@example.org")}, {QStringLiteral("lang"), QStringLiteral("ja")},
                                      {QStringLiteral("download_limit"), 1}}}));
    // The window is closed but the fixture still owns its controller, so the settings pane and its
    // password field can still be read.
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), options->passwordTextField()->text());
}

// A window pushed to the right end of the screen: the items and help popovers, which open to the
// right of their buttons, open to their left instead and stay whole on the screen.
TEST_F(ItemMailWindowTest, PopoversAtTheScreensEndStayOnIt)
{
    MCSItemMailWindowController &controller = open(DemoItems);
    ASSERT_TRUE(ready());
    QToolButton *showItems = controller.itemSummaryViewController()->showItemsButton();
    // The window is moved before the popover opens, so that there is no room to the right of the
    // button when the side is chosen.
    moveAnchorToTheScreensRightEnd(controller.window(), showItems);
    controller.itemSummaryViewControllerDidClickShowItemsButton(showItems);
    ASSERT_TRUE(controller.itemsPopover());
    EXPECT_TRUE(isShownOnTheScreenBeside(controller.itemsPopover(), showItems));
    shoot(controller.window(), QStringLiteral("item-mail-items-popover-screen-end"));
    controller.itemSummaryViewControllerDidClickShowItemsButton(showItems);
    // The first popover has to be gone before the window moves again for the second one.
    ASSERT_TRUE(waitUntil([&] { return !controller.itemsPopover(); }));

    MCSItemMailSettingsViewController *options = controller.settingsViewController();
    // The help button sits elsewhere in the window than the items button, so the window is moved
    // anew with this button as the anchor.
    moveAnchorToTheScreensRightEnd(controller.window(), options->helpButton());
    options->helpButtonAction();
    ASSERT_TRUE(options->popover());
    EXPECT_TRUE(isShownOnTheScreenBeside(options->popover(), options->helpButton()));
    options->helpButtonAction();
}

// Closing while the post is on its way: the controller stays until the answer, reports it, and
// only then is finished.
TEST_F(ItemMailWindowTest, APostOutlivesItsWindow)
{
    MCSItemMailWindowController &controller = open({QStringLiteral("/Welcome.txt")});
    ASSERT_TRUE(ready());
    // The one file is already named in the summary, so there is no list to open.
    EXPECT_FALSE(controller.itemSummaryViewController()->showItemsButton()->isVisible());
    typeRecipient(QStringLiteral("client@example.net"));
    RequestGate posting(201, R"({"id": 1002})");
    devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails")).respondWith(posting.handler()).times(1));
    controller.footerViewController()->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return postedItemMails() == 1; }));
    // The window disappears at once, but finished stays at 0 while the gate holds the answer.
    // Whoever deletes the controller on finished therefore does not cut off a post under way.
    controller.closeWindowAction();
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_EQ(m_finished, 0);
    posting.release();
    ASSERT_TRUE(waitUntil([this] { return m_finished == 1; }));
    EXPECT_EQ(m_sent, 1);
}

TEST_F(ItemMailWindowTest, CancelClosesWithoutPosting)
{
    MCSItemMailWindowController &controller = open({QStringLiteral("/Welcome.txt")});
    ASSERT_TRUE(ready());
    // A recipient is added first so that there is something to send; the zero count at the end
    // then shows that Cancel held it back, not an empty list.
    typeRecipient(QStringLiteral("client@example.net"));
    controller.footerViewController()->cancelButton()->click();
    EXPECT_FALSE(controller.window()->isVisible());
    // No wait is needed: with no post under way the controller is finished as soon as Cancel is
    // clicked.
    EXPECT_EQ(m_finished, 1);
    EXPECT_EQ(m_sent, 0);
    EXPECT_EQ(postedItemMails(), 0);
}

// Changes only the login and inherits the helpers, so what differs from the tests above comes from
// the account's data and not from another way of opening the window.
class StrictItemMailWindowTest : public ItemMailWindowTest
{
protected:
    QString login() const override { return QStringLiteral("strict"); }
};

TEST_F(StrictItemMailWindowTest, ShowsTheRulesOfTheEnterprise)
{
    MCSItemMailWindowController &controller = open({QStringLiteral("/contract.txt"), QStringLiteral("/Evidence/")});
    ASSERT_TRUE(ready());
    MCSItemMailSettingsViewController *options = controller.settingsViewController();
    // Checked and disabled together mean that the rule is shown to the user but cannot be switched
    // off; the expiry box below follows the same pattern.
    EXPECT_TRUE(options->passwordCheckBox()->isChecked());
    EXPECT_FALSE(options->passwordCheckBox()->isEnabled());
    EXPECT_EQ(options->passwordCheckBox()->text(), L10n::itemMailLabelPasswordRequired());
    // The demo account shows this box once it is loaded; here the choice is not offered at all.
    EXPECT_FALSE(options->autoSendPasswordCheckBox()->isVisible());
    EXPECT_FALSE(options->notifyCheckBox()->isChecked());
    EXPECT_TRUE(options->expireDateCheckBox()->isChecked());
    EXPECT_FALSE(options->expireDateCheckBox()->isEnabled());
    EXPECT_TRUE(options->expireDateStatusLabel()->isVisible());
    // Both dates count from the fixture's clock: if that says 2 March, the picker opens on 5 March
    // and goes no further than 9 March. The time is turned into local time first because the
    // picker deals in calendar days, and near midnight the UTC day can be a different one.
    EXPECT_EQ(options->expireDatePicker()->maximumDate(), m_clock->now().toLocalTime().date().addDays(7));
    EXPECT_EQ(options->expireDatePicker()->date(), m_clock->now().toLocalTime().date().addDays(3));
    EXPECT_EQ(controller.messageComposeViewController()->messageTextField()->toPlainText(), QString());
    typeRecipient(QStringLiteral("client@example.net"));
    // No entry was chosen for this row: a new recipient starts out limited here, while under the
    // demo account an untouched row is posted without a limit.
    EXPECT_EQ(cell<MCSItemMailDownloadLimitCellView>(0, 2)->popupButton()->currentText(), L10n::itemMailDownloadLimitLmited());
    shoot(controller.window(), QStringLiteral("item-mail-ready-strict"));
}

} // namespace
