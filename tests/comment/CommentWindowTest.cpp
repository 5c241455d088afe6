/*
 * Works the comment window through its widgets, by hovering, clicking and typing, with the local
 * service behind it. A test opens the window on a path, waits with `loaded` for the item, and then
 * compares what the widgets show with what the service has logged. The row numbers follow the
 * seeded thread: rows 0 to 4 are comments 11 to 15. Layout goes through the event loop, so events
 * are processed after a load or a resize before sizes and visibility are read.
 */
#include "CommentTestSupport.h"

#include "comment/ui/CommentComposeViewController.h"
#include "comment/ui/CommentHeaderViewController.h"
#include "comment/ui/CommentMessageTableCellView.h"
#include "comment/ui/CommentMessagesViewController.h"
#include "comment/ui/CommentWindowController.h"
#include "comment/ui/DeleteCommentPopoverViewController.h"
#include "comment/ui/ReplyCommentPopoverViewController.h"

#include "browsing/ui/Popover.h"

#include "support/localization/L10n.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace ferrow::test {
namespace {

// Holds the window controller by pointer, so that a test can choose how it is set up and
// `TearDown` can destroy it before the fixture beneath it.
class CommentWindowTest : public CommentFixture
{
protected:
    void TearDown() override
    {
        // The window goes first, so that neither it nor its model is still at work while the base
        // takes down what it has set up.
        m_controller.reset();
        CommentFixture::TearDown();
    }

    // Hides the base's `open`, which takes a bare model, and does the same for a whole window. The
    // URL and the path are set before `updateViews`, which needs them for the load. The reference
    // holds until the next `open` or `TearDown`.
    CommentWindowController &open(const QString &servicePath)
    {
        m_controller = std::make_unique<CommentWindowController>(m_commentServices);
        QObject::connect(m_controller.get(), &WindowController::windowWillClose, [this] { ++m_closed; });
        QString local = QStringLiteral("/Volumes") + servicePath;
        // As in the base, a trailing slash makes a folder; it is recorded before the controller
        // can ask `isFolder` about it.
        if (local.endsWith(QLatin1Char('/'))) {
            local.chop(1);
            m_folders.insert(local);
        }
        m_controller->setUrl(QUrl::fromLocalFile(local));
        m_controller->setRelativePath(servicePath);
        m_controller->showWindow();
        m_controller->updateViews();
        return *m_controller;
    }
    // Asks for an item as well as an idle model, so a load that ended in an alert does not count.
    bool loaded() { return waitUntil([this] { return m_controller->model().item() && idle(m_controller->model()); }); }
    CommentMessagesViewController *messages() const { return m_controller->messagesViewController(); }
    CommentMessageTableCellView *cell(int row) const { return messages()->cellAt(row); }
    QMessageBox *sheet() const
    {
        // Boxes that are not visible are passed over, because a closed one can remain a child of
        // the window until it is deleted. Null means that no sheet is showing.
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    static QAbstractButton *button(QMessageBox *box, const QString &title)
    {
        // The title has to match the button's text exactly, a mnemonic "&" included; null when no
        // button does.
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == title)
                return candidate;
        }
        return nullptr;
    }
    QJsonObject sampleJson()
    {
        QJsonObject json;
        // Reads the sample through the client, so that a test can serve the same answer again or
        // use its identifier. The callback writes into a local variable, hence the wait before
        // returning; an error leaves `json` empty, and the wait runs out.
        m_client.itemWithID(fileID(samplePath()), false, {QStringLiteral("comments")}, {},
                            [&json](const QJsonValue &answer) { json = answer.toObject(); }, [](const Error &) {});
        EXPECT_TRUE(waitUntil([&json] { return !json.isEmpty(); }));
        // Forgets this read, so that a test counting GETs starts from 0.
        devService().log().clear();
        return json;
    }

    std::unique_ptr<CommentWindowController> m_controller;
    // Counts the closings and does not just note one, so a window that closed twice would show up
    // as 2.
    int m_closed = 0;
};

TEST_F(CommentWindowTest, ShowsLoadingThenTheThreadsWithTheirButtons)
{
    // The gate holds the item's answer back until `release`, which keeps the window loading for as
    // long as the checks need. The JSON is fetched here, before the fault is added, or this read
    // would be held back too.
    RequestGate item(200, QJsonDocument(sampleJson()).toJson());
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/[^/]+")).respondWith(item.handler()).times(1));
    CommentWindowController &controller = open(samplePath());
    controller.window()->resize(520, 640);
    EXPECT_EQ(controller.window()->windowTitle(), L10n::commentWindowTitle() + QStringLiteral(" | Sample.tiff"));
    // Once the service has logged the request, the read is known to be on its way, and the loading
    // view can be judged.
    ASSERT_TRUE(waitUntil([this] { return requests(QStringLiteral("GET"), QStringLiteral("/files/[^/]+")) == 1; }));
    EXPECT_TRUE(messages()->loadingView()->isVisible());
    EXPECT_FALSE(controller.composeViewController()->sendButton()->isEnabled());
    shoot(controller.window(), QStringLiteral("comments-loading"));
    item.release();
    ASSERT_TRUE(loaded());
    QApplication::processEvents();

    EXPECT_FALSE(messages()->loadingView()->isVisible());
    EXPECT_FALSE(messages()->emptyView()->isVisible());
    EXPECT_EQ(controller.headerViewController()->filenameLabel()->text(), QStringLiteral("Sample.tiff"));
    EXPECT_EQ(controller.headerViewController()->descriptionLabel()->text(), L10n::commentWindowHeaderLabelComments(5));
    ASSERT_EQ(messages()->tableView()->rowCount(), 5);
    EXPECT_EQ(messages()->tableView()->rowHeight(0), 70);
    // Row heights follow the message: 70 is enough for row 0 but not for row 3.
    EXPECT_GT(messages()->tableView()->rowHeight(3), 70);
    // Markup-like text stays text.
    EXPECT_TRUE(cell(4)->commentLabel()->toPlainText().startsWith(QStringLiteral("Use <b>bold</b> &")));
    EXPECT_EQ(cell(0)->nameLabel()->text(), QStringLiteral("山田 花子"));
    // Colleagues' unread comments in view are marked read; demo's own (12) is not.
    EXPECT_TRUE(waitUntil([this] { return requests(QStringLiteral("PUT"), QStringLiteral("/files/[^/]+/comments/11/read")) == 1; }));
    EXPECT_EQ(requests(QStringLiteral("PUT"), QStringLiteral("/files/[^/]+/comments/12/read")), 0);

    // Hovered: 13 closes 11's thread (Reply), 12 is demo's own (Trash), 11 offers neither.
    const struct
    {
        int row;
        bool reply;
        bool trash;
    } rows[] = {{0, false, false}, {1, false, true}, {2, true, false}, {4, true, false}};
    for (const auto &r : rows) {
        cell(r.row)->setHovered(true);
        EXPECT_TRUE(cell(r.row)->isActionViewVisible()) << r.row;
        // `isVisibleTo` asks whether the button is shown within its cell, whatever the state of
        // the window around it.
        EXPECT_EQ(cell(r.row)->replyButton()->isVisibleTo(cell(r.row)), r.reply) << r.row;
        EXPECT_EQ(cell(r.row)->trashButton()->isVisibleTo(cell(r.row)), r.trash) << r.row;
        // Rows 1 and 2 stay hovered for `shoot`, one with Trash and one with Reply.
        if (r.row != 1 && r.row != 2)
            cell(r.row)->setHovered(false);
    }
    shoot(controller.window(), QStringLiteral("comments-thread"));
    cell(1)->setHovered(false);
    EXPECT_FALSE(cell(1)->isActionViewVisible());

    // While a request runs, hovering shows neither button.
    controller.model().loadContent();
    // No events are processed between `loadContent` and the check, so the request is still running
    // when the buttons are looked at.
    cell(2)->setHovered(true);
    EXPECT_FALSE(cell(2)->replyButton()->isVisibleTo(cell(2)));
    ASSERT_TRUE(loaded());
}

// An item known by its identifier (a search result) is asked for by it and shown by its whole
// name, even where the name holds "/" and its local path would lead elsewhere.
TEST_F(CommentWindowTest, AnItemKnownByItsIdentifierIsLoadedByItAndNamedWhole)
{
    const QString identifier = sampleJson().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(identifier.isEmpty());
    m_controller = std::make_unique<CommentWindowController>(m_commentServices);
    // The slash inside "</b>" is part of the name: a title cut from the last path segment would
    // read "b>.txt". The path below is not the sample's, so a load that succeeds must have gone by
    // the identifier.
    const QString name = QStringLiteral("<b>draft</b>.txt");
    m_controller->setUrl(QUrl::fromLocalFile(QStringLiteral("/Volumes/Plans/") + name));
    m_controller->setRelativePath(QStringLiteral("/Plans/") + name);
    // Given before `updateViews`, so that the first request already uses the identifier and the
    // title the whole name.
    m_controller->setItemIdentity(identifier, name);
    m_controller->showWindow();
    m_controller->updateViews();
    EXPECT_EQ(m_controller->window()->windowTitle(), L10n::commentWindowTitle() + QStringLiteral(" | ") + name);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(m_controller->model().itemID(), identifier);
    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/files/") + QRegularExpression::escape(identifier)), 1);
    EXPECT_EQ(sheet(), nullptr);
    m_controller->window()->resize(520, 400);
    shoot(m_controller->window(), QStringLiteral("comments-slash-name"));
}

TEST_F(CommentWindowTest, EveryRowShowsItsWholeTextWithoutAScrollBarOfItsOwn)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    QTableWidget *table = messages()->tableView();
    // From the narrowest window up, where short messages wrap onto a second line.
    for (int width = 300; width <= 720; width += 60) {
        // Eight widths, 300, 360 and so on up to 720. Processing events after each resize lets the
        // texts wrap anew and the rows take their heights.
        controller.window()->resize(width, 700);
        QApplication::processEvents();
        for (int row = 0; row < table->rowCount(); ++row) {
            // Brings the row into view first, since a row outside it may have no cell to ask.
            table->scrollTo(table->model()->index(row, 0));
            QApplication::processEvents();
            const QScrollBar *inner = cell(row)->commentLabel()->verticalScrollBar();
            EXPECT_FALSE(inner->isVisible()) << "width " << width << ", row " << row;
            // A maximum of 0 means there is nothing left to scroll to; a hidden scroll bar alone
            // could still go with a text that is cut.
            EXPECT_EQ(inner->maximum(), 0) << "width " << width << ", row " << row << ": the text is cut";
        }
    }
    controller.window()->resize(300, 700);
    QApplication::processEvents();
    table->scrollToTop();
    shoot(controller.window(), QStringLiteral("comments-narrow"));
}

// In a narrow window a name wider than its band ends in "…" and is whole in its tool tip; a
// name that fits is shown whole.
TEST_F(CommentWindowTest, NamesWiderThanTheirBandAreElidedNotCut)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    QTableWidget *table = messages()->tableView();
    controller.window()->resize(300, 700);
    QApplication::processEvents();
    int elided = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        table->scrollTo(table->model()->index(row, 0));
        QApplication::processEvents();
        const QLabel *name = cell(row)->nameLabel();
        // Measured in the label's own font: a text wider than the label would be cut at its edge.
        EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width()) << "row " << row << ": " << name->text().toStdString();
        // A tool tip is the sign that a name was shortened; a name that fits has none.
        if (!name->toolTip().isEmpty()) {
            ++elided;
            EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
            // `chopped(1)` takes off the "…", and what remains must be the beginning of the whole
            // name.
            EXPECT_TRUE(name->toolTip().startsWith(name->text().chopped(1))) << name->toolTip().toStdString();
        }
    }
    table->scrollToTop();
    shoot(controller.window(), QStringLiteral("comments-narrow-names"));
    // Wide enough again, every name is whole.
    controller.window()->resize(720, 700);
    QApplication::processEvents();
    // After the resize, rows out of view may have no cell and are passed over.
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_TRUE(cell(row) == nullptr || cell(row)->nameLabel()->toolTip().isEmpty()) << "row " << row;
    // How many names are too wide depends on the font in use, so the count is recorded and not
    // checked.
    RecordProperty("elided", elided);
}

TEST_F(CommentWindowTest, ShowsTheEmptyView)
{
    CommentWindowController &controller = open(quietPath());
    ASSERT_TRUE(loaded());
    QApplication::processEvents();
    EXPECT_TRUE(messages()->emptyView()->isVisible());
    // The label is found by its object name, so `emptyLabel` has to stay its name in the view.
    EXPECT_EQ(messages()->emptyView()->findChild<QLabel *>(QStringLiteral("emptyLabel"))->text(), L10n::commentWindowMessagesLabelEmpty());
    EXPECT_EQ(controller.headerViewController()->descriptionLabel()->text(), QString());
    shoot(controller.window(), QStringLiteral("comments-empty"));
}

TEST_F(CommentWindowTest, RepliesThroughThePopoverAfterItsChecks)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    // Row 2 is 13, the last reply in 11's thread, and therefore the row that offers Reply.
    cell(2)->setHovered(true);
    cell(2)->replyButton()->click();
    ReplyCommentPopoverViewController *reply = messages()->replyContent();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(messages()->replyCommentPopover()->isShown());
    EXPECT_FALSE(reply->replyButton()->isEnabled());
    reply->textField()->setFocus();
    QTest::keyClicks(reply->textField(), QStringLiteral("Sure"));
    // Return adds a line; it neither sends nor closes.
    QTest::keyClick(reply->textField(), Qt::Key_Return);
    // The button is enabled by there being text at all; the emoji is refused on the click, and the
    // popover stays open with the reason and the draft.
    reply->textField()->insertPlainText(QString::fromUtf8("👍"));
    EXPECT_TRUE(reply->replyButton()->isEnabled());
    reply->replyButton()->click();
    EXPECT_EQ(reply->errorTextField()->text(), L10n::commentReplyAlertFoundInvalidString(QString::fromUtf8("👍")));
    EXPECT_EQ(reply->errorTextField()->toolTip(), reply->errorTextField()->text());
    EXPECT_TRUE(messages()->replyCommentPopover()->isShown());
    shoot(controller.window(), QStringLiteral("comments-reply-error"));

    reply->textField()->setPlainText(QStringLiteral("Sure\nthing"));
    reply->replyButton()->click();
    // The popover closes as soon as the text passes its checks, ahead of the service's answer; the
    // new row is waited for below.
    EXPECT_FALSE(messages()->replyCommentPopover()->isShown());
    ASSERT_TRUE(waitUntil([this] { return messages()->tableView()->rowCount() == 6 && idle(m_controller->model()); }));
    EXPECT_EQ(lastBody(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")),
              (QJsonObject{{QStringLiteral("message"), QStringLiteral("Sure\nthing")}, {QStringLiteral("parent_id"), QStringLiteral("11")}}));
    // The refused attempt sent nothing, so the corrected one is the only PATCH.
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")), 1);
}

TEST_F(CommentWindowTest, DeletesOwnThreadAfterAskingTwice)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    CommentComposeViewController *compose = controller.composeViewController();
    compose->textField()->setPlainText(QStringLiteral("To be withdrawn"));
    ASSERT_TRUE(compose->sendButton()->isEnabled());
    compose->sendButton()->click();
    // Disabled at once: a second click sends nothing.
    EXPECT_FALSE(compose->sendButton()->isEnabled());
    compose->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return messages()->tableView()->rowCount() == 6 && idle(m_controller->model()); }));
    // The text leaves the field after the comment has been stored, and with an empty field Send
    // stays disabled although the model is idle again.
    EXPECT_EQ(compose->textField()->toPlainText(), QString());
    EXPECT_FALSE(compose->sendButton()->isEnabled());
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")), 1);
    // Sent through the model, as the popover has a test of its own. The reply turns the new
    // comment into a thread, which is what calls for the second question.
    controller.model().reply(controller.model().arrangedComments()[5], QStringLiteral("and its reply"));
    ASSERT_TRUE(waitUntil([this] { return messages()->tableView()->rowCount() == 7 && idle(m_controller->model()); }));

    cell(5)->setHovered(true);
    ASSERT_TRUE(cell(5)->trashButton()->isVisibleTo(cell(5)));
    cell(5)->trashButton()->click();
    DeleteCommentPopoverViewController *question = messages()->deleteContent();
    ASSERT_TRUE(question);
    // The popover behind Trash is the first question. For a comment with replies its OK sends
    // nothing yet but brings up the sheet as the second.
    question->okButton()->click();
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->text(), L10n::commentAlertAllRepliesAreDeleted());
    // The sheet quotes the comment itself, so that the user can see which thread is about to go.
    EXPECT_EQ(sheet()->informativeText(), QStringLiteral("To be withdrawn"));
    shoot(controller.window(), QStringLiteral("comments-delete-confirmation"));
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/comments/[0-9]+")), 0);
    button(sheet(), L10n::yes())->click();
    // From seven rows to five: the comment and its reply go with the one DELETE counted below.
    ASSERT_TRUE(waitUntil([this] { return messages()->tableView()->rowCount() == 5 && idle(m_controller->model()); }));
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/comments/[0-9]+")), 1);
}

TEST_F(CommentWindowTest, AlertsForATooLongComment)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    // One character over the limit of 1000, the smallest text that must be refused.
    controller.composeViewController()->textField()->setPlainText(QStringLiteral("x").repeated(1001));
    controller.composeViewController()->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->text(), L10n::commentAlertMessageTooLong(1000));
    shoot(controller.window(), QStringLiteral("comments-too-long"));
    // The refused text stays in the field in full, so the user can shorten it and need not write
    // it again.
    EXPECT_EQ(controller.composeViewController()->textField()->toPlainText().size(), 1001);
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")), 0);
}

TEST_F(CommentWindowTest, ShowsAMegabyteAndAnAuthorlessCommentPlainly)
{
    // Five characters 204,800 times over: 1,024,000 in all.
    const QString megabyte = QStringLiteral("long ").repeated(200 * 1024);
    QJsonObject item{{QStringLiteral("id"), fileID(samplePath())}, {QStringLiteral("name"), QStringLiteral("Sample.tiff")},
                     {QStringLiteral("type"), QStringLiteral("file")}};
    // Built by hand: the second comment has no `user` at all, and neither has an `unread` mark.
    item.insert(QStringLiteral("comments"), QJsonObject{{QStringLiteral("entries"), QJsonArray{
        QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("message"), megabyte},
                    {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("login"), QStringLiteral("hanako")}}}},
        QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("message"), QStringLiteral("by nobody")}},
    }}});
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/[^/]+")).respondWithJson(200, item));
    open(samplePath());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(messages()->tableView()->rowCount(), 2);
    // The row stops growing at 543, far less than this text would need, while the label still
    // holds every character, as the next check shows.
    EXPECT_EQ(messages()->tableView()->rowHeight(0), 543);
    EXPECT_EQ(cell(0)->commentLabel()->toPlainText().size(), megabyte.size());
    // A comment without an author keeps its row, with an empty name and no picture to look up.
    EXPECT_EQ(cell(1)->nameLabel()->text(), QString());
    EXPECT_TRUE(cell(1)->pictureKey().isEmpty());
    EXPECT_TRUE(cell(1)->picture().isNull());
}

TEST_F(CommentWindowTest, ClosesAfterTheAlertForAProjectsTopFolder)
{
    open(QStringLiteral("/Project-X/"));
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->text(), L10n::commentAlertNotAvailableForProjectFolders());
    // Any button will do to dismiss the sheet; the window closes after that and not together with
    // the alert.
    sheet()->buttons().first()->click();
    ASSERT_TRUE(waitUntil([this] { return m_closed == 1; }));
}

TEST_F(CommentWindowTest, ClosesAndMinimisesByKeyWhileTyping)
{
    CommentWindowController &controller = open(samplePath());
    ASSERT_TRUE(loaded());
    QWidget *window = controller.window();
    window->activateWindow();
    // Typing and shortcuts need the active window, and the window system grants that in its own
    // time, so it is waited for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, scaledMs(5000)));
    QPlainTextEdit *field = controller.composeViewController()->textField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("one"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("two"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")), 0);

    // Both shortcuts are pressed inside the text field, which must neither keep them to itself nor
    // take them as letters; the text is compared again afterwards.
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("one\ntwo"));
    // A minimised window no longer has the keyboard, so it is shown, activated and given its focus
    // again before the next shortcut.
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, scaledMs(5000)));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    // Checked without a wait: the window has to close while the key press is being handled.
    EXPECT_EQ(m_closed, 1);
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace ferrow::test
