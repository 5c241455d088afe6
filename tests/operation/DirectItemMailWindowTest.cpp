// The direct item mail window and the progress list offscreen against the local service:
// refusals, sending, closing while sending, cancelling, a failure, and the screenshots of each.

#include "DirectItemMailTestSupport.h"

#include "direct-item-mail-progress/ui/DirectItemMailProgressTableCellView.h"
#include "direct-item-mail-progress/ui/DirectItemMailProgressViewController.h"
#include "direct-item-mail-progress/ui/DirectItemMailProgressWindowController.h"
#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"
#include "item-actions/ui/view/MCSItemMailFooterViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "item-actions/ui/window/MCSDirectItemMailWindowController.h"
#include "support/localization/L10n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Holds one send window and one progress window through QPointers, which turn null once the window
// is deleted. A test opens the send window, types a recipient and clicks the footer button, which
// sends at first and closes later. It then reads the outcome from the window, the progress rows,
// the service's log and the notices.
class DirectItemMailWindowTest : public DirectItemMailFixture
{
protected:
    void TearDown() override
    {
        // Both windows were made with a reference to the manager, so they go before the base
        // fixture empties and resets it. Deleting null does nothing, so a test may have deleted
        // them already or never opened them.
        delete m_controller.data();
        delete m_progress.data();
        DirectItemMailFixture::TearDown();
    }

    // Takes over m_controller without deleting the window it held, so a test that opens a second
    // window deletes the first one itself.
    MCSDirectItemMailWindowController &open(const QStringList &paths)
    {
        m_controller = MCSDirectItemMailWindowController::instantiate(m_services, *m_manager, m_operationServices);
        QObject::connect(m_controller, &ItemActionController::didSucceed, [this](const QStringList &names) { m_succeeded = names; });
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        m_controller->setUrls(urls);
        m_controller->showWindow();
        // A click on a disabled button does nothing, so the window is handed out once its button
        // can take one.
        EXPECT_TRUE(waitUntil([this] { return sendButton()->isEnabled(); }));
        return *m_controller;
    }
    QPushButton *sendButton() const { return m_controller->footerViewController()->sendButton(); }
    void typeRecipient(const QString &address)
    {
        MCSItemMailDestinationsViewController *pane = m_controller->destinationsViewController();
        pane->destinationTextField()->setText(address);
        // setText() doesn't emit textEdited, which Qt keeps for typing by the user, so the signal
        // is sent by hand.
        Q_EMIT pane->destinationTextField()->textEdited(address);
        pane->addDestinationButton()->click();
    }
    // Looks for the alert among the window's descendants. Hidden boxes are passed over, since a
    // dismissed one may still be a child of the window; null means that no alert is up.
    QMessageBox *sheet() const
    {
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    // Creates the window on the first call; later calls reuse it. Each call also reloads the rows,
    // which drops those of ended mails, so a test that wants to see a finished row keeps the
    // content pointer and doesn't call this again.
    DirectItemMailProgressWindowController &progressWindow()
    {
        if (!m_progress) {
            m_progress = DirectItemMailProgressWindowController::instantiate(*m_manager, m_clock);
            m_progress->showWindow();
        }
        m_progress->updateEmptyView(m_progress->operationCount() == 0);
        m_progress->reloadData();
        return *m_progress;
    }

    QPointer<MCSDirectItemMailWindowController> m_controller;
    QPointer<DirectItemMailProgressWindowController> m_progress;
    // Unset until didSucceed arrives, so a test can wait for the signal itself and not for a list
    // with names in it.
    std::optional<QStringList> m_succeeded;
};

TEST_F(DirectItemMailWindowTest, WhatIsNotAReadableFileIsRefusedByName)
{
    const QString folder = m_folder + QStringLiteral("/Photos");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = m_folder + QStringLiteral("/pipe");
    // Opening a pipe for reading normally blocks until a writer comes, so the window has to tell
    // it by its kind and not by trying to read it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList refused{folder, fifo};
    // Root can read a file whatever its mode, so the locked file proves something for other users
    // only.
    if (::geteuid() != 0) {
        const QString locked = writeFile(QStringLiteral("locked.txt"), "l");
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        refused.append(locked);
    }
    for (const QString &path : refused) {
        // A readable file goes first each time: the alert must name the second path, and the good
        // file must not be sent alone.
        open({writeFile(QStringLiteral("fine.txt"), "f"), path});
        typeRecipient(QStringLiteral("hanako@example.com"));
        sendButton()->click();
        ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; })) << path.toStdString();
        EXPECT_EQ(sheet()->text(), L10n::directItemMailAlertNotAFile(QFileInfo(path).fileName()));
        // The refusal comes before anything is queued, so the manager stays empty as well as the
        // service's log.
        EXPECT_EQ(m_manager->operationCount(), 0);
        sheet()->accept();
        delete m_controller.data();
    }
    EXPECT_EQ(directPosts(), 0);
}

TEST_F(DirectItemMailWindowTest, SendingShowsProgressThenClosesAndReportsTheFiles)
{
    // The answer is held back, so the window and the list can be looked at while the send is
    // unfinished.
    RequestGate gate(201, R"({"id": 7})");
    m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).respondWith(gate.handler()));
    MCSDirectItemMailWindowController &window = open({writeFile(QStringLiteral("plan.pdf"), 200 * 1024),
                                                      writeFile(QStringLiteral("notes.txt"), "n")});
    typeRecipient(QStringLiteral("hanako@example.com"));
    EXPECT_EQ(sendButton()->text(), L10n::itemMailWindowFooterButtonSend());
    shoot(window.window(), QStringLiteral("direct-item-mail-ready"));

    sendButton()->click();
    // Checked with no wait in between: the button and the view have to change within the click
    // itself.
    EXPECT_EQ(sendButton()->text(), L10n::itemMailWindowFooterButtonClose());
    EXPECT_TRUE(window.isProgressViewShown());
    ASSERT_TRUE(waitUntil([&] { return sendButton()->isEnabled(); })) << "Close once the upload reports progress";
    // The service holds its answer once it has the headers: the small body is all out by then.
    ASSERT_TRUE(waitUntil([&] { return window.progressView()->horizontalProgressIndicator()->value() == 1000; }));
    // The bar is full, yet the label still speaks of uploading, because the answer is not in.
    EXPECT_TRUE(window.progressView()->messageLabel()->text().startsWith(L10n::directItemMailWindowProgressUploading()));
    shoot(window.window(), QStringLiteral("direct-item-mail-uploading"));

    // The list is opened in the middle of the send, so its row has to take its state from an
    // operation already running.
    DirectItemMailProgressWindowController &list = progressWindow();
    DirectItemMailProgressViewController *content = list.contentViewController();
    ASSERT_EQ(content->numberOfRows(), 1);
    EXPECT_FALSE(content->isEmptyViewShown());
    ASSERT_TRUE(waitUntil([&] { return content->list().row(0)->isIndeterminate(); }));
    EXPECT_TRUE(content->cellView(0)->timeLabel()->text().endsWith(L10n::menuPopoverMessageProcessing()));
    shoot(list.window(), QStringLiteral("direct-item-mail-list-processing"));

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return m_succeeded.has_value(); }));
    EXPECT_EQ(*m_succeeded, (QStringList{QStringLiteral("plan.pdf"), QStringLiteral("notes.txt")}));
    EXPECT_TRUE(waitUntil([&] { return !window.window()->isVisible(); }));
    EXPECT_TRUE(m_events.contains(QStringLiteral("Attempt to send direct item mail")));
    EXPECT_TRUE(m_notifications->delivered().isEmpty()) << "the shell tells of a send the window saw";
}

TEST_F(DirectItemMailWindowTest, ClosedWhileSendingTheUploadGoesOnAndEndsInANotice)
{
    // The slowed body leaves time to look at the list and close the window before the 8 MiB are
    // through.
    m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).slowBody(4 * 1024 * 1024));
    open({writeFile(QStringLiteral("movie.mov"), 8 * 1024 * 1024)});
    typeRecipient(QStringLiteral("hanako@example.com"));
    sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sendButton()->isEnabled(); }));

    DirectItemMailProgressViewController *content = progressWindow().contentViewController();
    // A row changes its text at most every 100 ms of the test's clock, so each turn of the wait
    // advances it; otherwise the text could stand still. A text with 0% is turned down too, so
    // that the screenshot shows an upload under way.
    ASSERT_TRUE(waitUntil([&] {
        m_clock->advance(std::chrono::milliseconds(100));
        const QString text = content->cellView(0)->timeLabel()->text();
        return text.startsWith(L10n::menuPopoverMessageUploading()) && !text.contains(QStringLiteral("(0%)"));
    }));
    shoot(m_progress->window(), QStringLiteral("direct-item-mail-list-uploading"));

    sendButton()->click(); // Close
    ASSERT_TRUE(waitUntil([&] { return !m_controller->window()->isVisible(); }));
    delete m_controller.data(); // the route lets the window go once it closed
    // With the window gone the result goes to the notices. The longer limit allows for the rest of
    // the slowed upload.
    ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(m_notifications->delivered().first().title, L10n::itemMailNotifSuccessfullyCompleted());
    EXPECT_TRUE(m_notifications->delivered().first().informativeText.contains(QStringLiteral("movie.mov")));
    // The list was not reloaded since the upload began, so the row is still there to show the end.
    EXPECT_EQ(content->list().row(0)->statusText(), L10n::menuPopoverMessageUploadingFinished());
}

TEST_F(DirectItemMailWindowTest, CancelStopsTheUploadAndAFailureLeavesTheWindowReady)
{
    RequestGate gate(201, R"({"id": 1})");
    // The number is kept so that this fault can be removed before the second half adds another for
    // the same route.
    const int held = m_service.faults().add(
        dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).respondWith(gate.handler()));
    open({writeFile(QStringLiteral("draft.txt"), "d")});
    typeRecipient(QStringLiteral("hanako@example.com"));
    sendButton()->click();
    // Waits until the post has reached the service, so that Cancel stops a request under way and
    // not one still in the queue.
    ASSERT_TRUE(waitUntil([&] { return directPosts() == 1; }));
    auto cancelled = m_controller->directModel().operation();
    m_controller->footerViewController()->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return cancelled->isFinished(); }));
    // A cancelled operation ends with an error too; isCancellation() sets it apart from a failure,
    // and the window closes without an alert.
    EXPECT_TRUE(cancelled->error() && cancelled->error()->isCancellation());
    EXPECT_FALSE(m_controller->window()->isVisible());
    EXPECT_EQ(sheet(), nullptr);
    // Opened before the fault is removed, so that the held answer isn't left waiting at the gate.
    gate.release();
    m_service.faults().remove(held);
    delete m_controller.data();

    // A failure: the window is ready again, with the service's reason.
    m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct"))
                               .respondWithJson(422, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                                                 {QStringLiteral("status"), 422},
                                                                 {QStringLiteral("code"), QStringLiteral("storage_is_full")},
                                                                 {QStringLiteral("message"), QStringLiteral("Your storage is full.")}}));
    open({writeFile(QStringLiteral("draft.txt"), "d")});
    // Opened before the send this time, while the list is empty, so the row has to appear through
    // the queue's change and not through a reload.
    DirectItemMailProgressViewController *content = progressWindow().contentViewController();
    typeRecipient(QStringLiteral("hanako@example.com"));
    sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    ASSERT_EQ(content->numberOfRows(), 1);
    EXPECT_TRUE(content->cellView(0)->timeLabel()->text().contains(QStringLiteral("Your storage is full.")))
        << content->cellView(0)->timeLabel()->text().toStdString();
    shoot(m_progress->window(), QStringLiteral("direct-item-mail-list-failed"));
    EXPECT_FALSE(m_controller->isProgressViewShown());
    EXPECT_EQ(sendButton()->text(), L10n::itemMailWindowFooterButtonSend());
    EXPECT_TRUE(sendButton()->isEnabled());
    EXPECT_TRUE(m_controller->window()->isVisible());
    // The open window has shown the reason itself, so no notice is due.
    EXPECT_TRUE(m_notifications->delivered().isEmpty());
    shoot(m_controller->window(), QStringLiteral("direct-item-mail-failed"));

    // Called for its reload: the row of the failed mail goes and the empty view takes its place.
    progressWindow();
    EXPECT_TRUE(content->isEmptyViewShown());
    EXPECT_EQ(content->emptyLabel()->text(), L10n::menuPopoverItemMailEmpty());
    shoot(m_progress->window(), QStringLiteral("direct-item-mail-list-empty"));
}

} // namespace
