/*
 * Sends files by mail from start to finish against a test service that logs requests and can be
 * told to delay, refuse or drop them. A test writes files, builds an operation and hands it to the
 * manager; the outcome then shows in the delegate's events, in a notification when there is no
 * delegate, and in the logged request. Results arrive through the event loop, so a test waits for
 * a condition before it checks anything. Gates and delays hold an operation in one stage long
 * enough to act on it.
 */
#include "DirectItemMailTestSupport.h"

#include "support/localization/L10n.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <httplib.h>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Adds nothing to the fixture; GoogleTest takes the suite's name from this class.
class DirectItemMailOperationTest : public DirectItemMailFixture
{
};

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Counts matching entries so that a header sent twice is noticed, which a lookup of one value
// would hide. HTTP header names ignore letter case, and so does the comparison.
int headerCount(const dev::LoggedRequest &request, const QByteArray &name)
{
    return int(std::count_if(request.headers.begin(), request.headers.end(),
                             [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; }));
}

// Keeps order and repetitions, because tests compare the exact sequence of form fields.
QStringList partNames(const dev::LoggedRequest &request)
{
    QStringList names;
    for (const dev::FormPart &part : request.parts)
        names.append(part.name);
    return names;
}

TEST_F(DirectItemMailOperationTest, FilesArriveUnderTheirExactNamesWithTheirContent)
{
    // Names that are hard to carry in a part's header: quotes would end the quoted name early and
    // a line break would end the header line. The last name is in decomposed form and must arrive
    // without being composed.
    const QStringList names{QStringLiteral("plain.txt"), QStringLiteral("say \"hi\".txt"), QStringLiteral("line\r\nbreak.txt"),
                            QStringLiteral("日本語.pdf"), QStringLiteral("\u30CF\u309A\u30F3.txt")};
    QStringList paths;
    QList<QByteArray> contents;
    for (int i = 0; i < names.size(); ++i) {
        // Sizes run 1000, 1777, 2554, 3331, 4108, with the letters a to e as content, so two
        // swapped files differ in both size and hash.
        contents.append(QByteArray(1000 + i * 777, char('a' + i)));
        paths.append(writeFile(names[i], contents.last()));
    }
    RecordingOperationDelegate delegate;
    send(paths, &delegate);
    ASSERT_TRUE(waitUntil([&] { return delegate.events.contains(QStringLiteral("success")); })) << delegate.events.join(QStringLiteral(", ")).toStdString();
    // Compares the whole list, so a repeated or additional event fails too. The end is reported
    // before the success.
    EXPECT_EQ(delegate.events, (QStringList{QStringLiteral("willStart"), QStringLiteral("end"), QStringLiteral("success")}));
    ASSERT_TRUE(delegate.itemMail);
    EXPECT_FALSE(delegate.fractionOutOfRange);
    EXPECT_DOUBLE_EQ(delegate.lastFraction, 1.0);

    const auto request = lastDirectPost();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status, 201);
    QList<dev::FormPart> files;
    for (const dev::FormPart &part : request->parts) {
        if (part.name == QLatin1String("files[]"))
            files.append(part);
    }
    ASSERT_EQ(files.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(files[i].filename, names[i]);
        EXPECT_EQ(files[i].size, contents[i].size());
        EXPECT_EQ(files[i].sha1, sha1(contents[i])) << names[i].toStdString();
    }
    // The content is just a repeated letter, so the type has to come from the file name's
    // extension.
    EXPECT_EQ(files[3].contentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(files[0].contentType, QStringLiteral("text/plain"));

    // One content type, the form's, whatever letter case the session's JSON one had.
    EXPECT_EQ(headerCount(*request, "Content-Type"), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^multipart/form-data; boundary=Boundary\\+[0-9A-F]{16}$"))
                    .match(QString::fromLatin1(request->header("Content-Type"))).hasMatch())
        << request->header("Content-Type").toStdString();
    // The right side is the sum of the five file sizes, 12770 bytes (777 times 0+1+2+3+4, plus
    // 5000). The form's own headers and boundaries must push the length above it.
    EXPECT_GT(request->header("Content-Length").toLongLong(), 1000 * 5 + 777 * 10);
    EXPECT_EQ(request->header("Accept-Language"), QByteArray("en-US;q=1, ja;q=0.9"));
    EXPECT_TRUE(request->header("User-Agent").contains("(Linux ")) << request->header("User-Agent").toStdString();
    EXPECT_TRUE(request->header("Authorization").startsWith("Bearer "));
    EXPECT_FALSE(request->header("X-KVT-Client").isEmpty());
    // The query item belongs to object storage, which the next test switches on.
    EXPECT_FALSE(request->query.hasQueryItem(QStringLiteral("tmp_root_type")));
    EXPECT_FALSE(partNames(*request).contains(QStringLiteral("item_ids")));
    EXPECT_FALSE(partNames(*request).contains(QStringLiteral("async")));
}

TEST_F(DirectItemMailOperationTest, TwoRecipientsGiveTheFieldOrderAndObjectStorageTheQuery)
{
    // Set before the send, as the request's query depends on it.
    m_storageType = QStringLiteral("OBJECT STORAGE");
    QJsonObject fields = parameters({QStringLiteral("a@example.com"), QStringLiteral("b@example.com")});
    fields.insert(QStringLiteral("message"), QStringLiteral("Here they are"));
    RecordingOperationDelegate delegate;
    send({writeFile(QStringLiteral("one.txt"), "1"), writeFile(QStringLiteral("two.txt"), "22")}, &delegate, fields);
    ASSERT_TRUE(waitUntil([&] { return delegate.events.contains(QStringLiteral("success")); })) << delegate.events.join(QStringLiteral(", ")).toStdString();
    const auto request = lastDirectPost();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->queryValue(QStringLiteral("tmp_root_type")), QStringLiteral("WEB"));
    // Field names do not tell the recipients apart, so each email must be followed directly by its
    // own language. The other fields come in alphabetical order, which places message before
    // notify although it was inserted last, and the files close the form.
    EXPECT_EQ(partNames(*request),
              (QStringList{QStringLiteral("destinations[][email]"), QStringLiteral("destinations[][lang]"),
                           QStringLiteral("destinations[][email]"), QStringLiteral("destinations[][lang]"),
                           QStringLiteral("expires_at"), QStringLiteral("message"), QStringLiteral("notify"),
                           QStringLiteral("title"), QStringLiteral("files[]"), QStringLiteral("files[]")}));
    ASSERT_TRUE(delegate.itemMail);
    EXPECT_EQ(delegate.itemMail->destinations().size(), 2u);
}

TEST_F(DirectItemMailOperationTest, ThreeUploadAtOnceAndTheFourthWhenOneEnds)
{
    // The gate holds back the answers until it is released, so uploads that have started stay in
    // progress.
    RequestGate gate(201, R"({"id": 1})");
    m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).respondWith(gate.handler()));
    QList<int> counts;
    QObject::connect(m_manager.get(), &MCSDirectItemMailManager::operationCountChanged, [&](int count) { counts.append(count); });
    std::vector<std::unique_ptr<RecordingOperationDelegate>> delegates;
    for (int i = 0; i < 4; ++i) {
        // Held by pointer so that a delegate's address stays the same while the vector grows.
        delegates.push_back(std::make_unique<RecordingOperationDelegate>());
        send({writeFile(QStringLiteral("f%1.txt").arg(i), "x")}, delegates.back().get());
    }
    // The waiting mail counts as an operation as well, although just three are uploading.
    EXPECT_EQ(m_manager->operationCount(), 4);
    EXPECT_EQ(m_manager->operations().size(), 4u);
    ASSERT_TRUE(waitUntil([&] { return directPosts() == 3; }));
    // A fourth upload that does not start has no event to wait on: give it time to show.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(directPosts(), 3);
    EXPECT_TRUE(delegates[3]->events.isEmpty());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return m_manager->operationCount() == 0; }));
    EXPECT_EQ(directPosts(), 4);
    // The value 4 can be reported more than once, so the last one is taken. The next report must
    // be 3: finished mails leave one at a time. The assertions keep the index within the list.
    const qsizetype four = counts.lastIndexOf(4);
    ASSERT_GE(four, 0);
    ASSERT_LT(four + 1, counts.size());
    EXPECT_EQ(counts[four + 1], 3) << "the count goes 4 -> 3";
    for (const auto &delegate : delegates)
        EXPECT_TRUE(delegate->events.contains(QStringLiteral("success"))) << delegate->events.join(QStringLiteral(", ")).toStdString();
}

TEST_F(DirectItemMailOperationTest, CancelledMailsSendNothingFurtherAndReportNothing)
{
    // The stages in which a cancel can arrive: waiting for a free slot, sending the body, and
    // renewing the login before anything is sent.
    enum class When { queued, uploading, refreshing };
    for (const When when : {When::queued, When::uploading, When::refreshing}) {
        SCOPED_TRACE(int(when));
        // The rounds share one fixture. Old faults would act again, and old log entries would
        // upset the counts that the waits below rely on.
        m_service.faults().clear();
        m_service.log().clear();
        m_notifications->clear();
        RequestGate gate(201, R"({"id": 1})");
        m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).respondWith(gate.handler()));
        std::vector<std::unique_ptr<RecordingOperationDelegate>> blockers;
        if (when == When::queued) {
            // Three uploads take up the available slots, so the mail to be cancelled has to wait.
            for (int i = 0; i < 3; ++i) {
                blockers.push_back(std::make_unique<RecordingOperationDelegate>());
                send({writeFile(QStringLiteral("b%1.txt").arg(i), "b")}, blockers.back().get());
            }
        }
        if (when == When::refreshing) {
            // An expired credential forces a token request first, and the delayed answer leaves
            // time to cancel during it.
            expireCredential();
            m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token")).after(std::chrono::milliseconds(400)));
        }
        RecordingOperationDelegate delegate;
        auto cancelled = send({writeFile(QStringLiteral("c.txt"), "c")}, &delegate);
        if (when == When::queued) {
            ASSERT_TRUE(waitUntil([&] { return directPosts() == 3; }));
        }
        if (when == When::uploading) {
            ASSERT_TRUE(waitUntil([&] { return directPosts() == 1; }));
        }
        if (when == When::refreshing) {
            ASSERT_TRUE(waitUntil([&] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/oauth/token")) == 1; }));
        }
        // The waits above make sure that the intended stage has been reached; cancelling earlier
        // would test a different one.
        m_manager->cancelOperation(cancelled.get());
        ASSERT_TRUE(waitUntil([&] { return cancelled->isFinished(); }));
        // In the queued round this is 3, from the blockers. It has to stay 3 although the gate's
        // release frees the slots that the cancelled mail was waiting for.
        const int postsAtCancel = directPosts();
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return m_manager->operationCount() == 0; }));
        if (when == When::refreshing) { // the refresh's answer has come and gone
            // A renewed token is the moment when a cancelled mail could still go out, so the check
            // has to come after it.
            ASSERT_TRUE(waitUntil([&] { return m_service.log().last(QStringLiteral("POST"), QStringLiteral("/oauth/token"))->status == 200; }));
        }
        // Nothing further is sent: no event to wait on, a short grace period shows it.
        spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(directPosts(), postsAtCancel);
        EXPECT_FALSE(delegate.events.contains(QStringLiteral("success")));
        EXPECT_TRUE(std::none_of(delegate.events.begin(), delegate.events.end(),
                                 [](const QString &event) { return event.startsWith(QStringLiteral("fail")); }))
            << delegate.events.join(QStringLiteral(", ")).toStdString();
        // A mail cancelled in the queue was not started and so reports no end, while the other two
        // stages do.
        EXPECT_EQ(delegate.events.contains(QStringLiteral("end")), when != When::queued) << delegate.events.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(m_notifications->delivered().isEmpty());
        // Cancellation is stored as the error of a started mail, although neither the delegate nor
        // a notice reports it as a failure.
        if (when != When::queued) {
            EXPECT_TRUE(cancelled->error() && cancelled->error()->isCancellation());
        }
    }
}

TEST_F(DirectItemMailOperationTest, FailuresEndTheSendAndReachTheWindowOrTheNotice)
{
    enum class Failure { refresh, droppedAfterOneMiB, refusedByTheService };
    for (const Failure failure : {Failure::refresh, Failure::droppedAfterOneMiB, Failure::refusedByTheService}) {
        for (const bool windowOpen : {true, false}) {
            // Gives a two-digit label: 21 is a refusal by the service with the window open.
            SCOPED_TRACE(int(failure) * 10 + windowOpen);
            m_service.faults().clear();
            m_notifications->clear();
            QJsonObject fields = parameters();
            if (failure == Failure::refresh) {
                expireCredential();
                m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token"))
                                           .respondWithJson(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}));
            } else if (failure == Failure::droppedAfterOneMiB) {
                // The file is 4 MiB, so dropping the connection after 1 MiB breaks it off in the
                // middle of the body.
                m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct"))
                                           .hangUpAfterBodyBytes(1024 * 1024));
            } else {
                fields = parameters({QStringLiteral("not an address")});
            }
            auto delegate = std::make_unique<RecordingOperationDelegate>();
            // Builds the operation without queuing it, so that the delegate can be set before
            // anything starts. Without a delegate it stands for a closed window.
            auto sent = operation({writeFile(QStringLiteral("big.bin"), 4 * 1024 * 1024)}, fields);
            if (windowOpen)
                sent->setDelegate(delegate.get(), delegate.get());
            m_manager->addOperation(sent);
            ASSERT_TRUE(waitUntil([&] { return sent->isFinished(); }));
            ASSERT_TRUE(sent->error());
            EXPECT_FALSE(sent->executing());
            // A failure is reported in one place: to the delegate when there is one, otherwise as
            // a notification that names the file.
            if (windowOpen) {
                ASSERT_EQ(delegate->events.size(), 3) << delegate->events.join(QStringLiteral(", ")).toStdString();
                EXPECT_EQ(delegate->events[1], QStringLiteral("end"));
                EXPECT_TRUE(delegate->events[2].startsWith(QStringLiteral("fail: "))) << delegate->events.join(QStringLiteral(", ")).toStdString();
                if (failure == Failure::refusedByTheService) {
                    // The service's own explanation has to reach the user and not just a general
                    // failure text.
                    EXPECT_TRUE(delegate->events[2].contains(QStringLiteral("is not a valid e-mail address"))) << delegate->events.join(QStringLiteral(", ")).toStdString();
                }
                EXPECT_TRUE(m_notifications->delivered().isEmpty());
            } else {
                ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == 1; }));
                EXPECT_EQ(m_notifications->delivered().first().title, L10n::itemMailNotifSendFailed());
                EXPECT_TRUE(m_notifications->delivered().first().informativeText.contains(QStringLiteral("big.bin")));
            }
            if (failure == Failure::refresh) {
                // No upload may start without a valid login. The log is not cleared between
                // rounds, so zero can be expected here because the refresh rounds come first in
                // the list.
                EXPECT_EQ(directPosts(), 0);
            }
            // An operation can be finished before the manager has let go of it; the next round
            // must start with an empty queue.
            ASSERT_TRUE(waitUntil([&] { return m_manager->operationCount() == 0; }));
            if (failure == Failure::refresh) {
                // The login was made invalid for this round. Without a new one, the following
                // rounds would fail at the refresh and not at their own fault.
                m_client.setCredential(kvt::KVTOAuthCredential(m_service.signIn(login()).accessToken, QStringLiteral("bearer"),
                                                               std::nullopt, QDateTime::currentDateTimeUtc().addSecs(3600), login()));
            }
        }
    }
}

TEST_F(DirectItemMailOperationTest, ClosedWindowHearsOfSuccessAsANoticeNamingTheFiles)
{
    // No delegate is passed, so the success has to arrive as a notification.
    auto sent = send({writeFile(QStringLiteral("report.pdf"), "%PDF"), writeFile(QStringLiteral("notes.txt"), "n")}, nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == 1; }));
    const UserNotification notice = m_notifications->delivered().first();
    EXPECT_EQ(notice.title, L10n::itemMailNotifSuccessfullyCompleted());
    EXPECT_TRUE(notice.informativeText.contains(QStringLiteral("report.pdf"))) << notice.informativeText.toStdString();
    EXPECT_FALSE(sent->error());
}

TEST_F(DirectItemMailOperationTest, FileGoneBeforeTheUploadIsLeftOutAndNamedAndNoFileLeftFailsTheSend)
{
    const QString kept = writeFile(QStringLiteral("kept.txt"), "k");
    const QString gone = writeFile(QStringLiteral("gone.txt"), "g");
    auto partly = operation({kept, gone});
    // The file goes after the operation was built but before it is queued, so its absence has to
    // be noticed at upload time.
    QFile::remove(gone);
    m_manager->addOperation(partly);
    ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == 1; }));
    // A missing file is no error as long as another one can be sent; it is recorded by name and
    // mentioned in the notice.
    EXPECT_FALSE(partly->error());
    EXPECT_EQ(partly->missingFileNames(), QStringList{QStringLiteral("gone.txt")});
    EXPECT_TRUE(m_notifications->delivered().first().informativeText.contains(QStringLiteral("gone.txt")));
    ASSERT_TRUE(lastDirectPost());
    // Files come last in the form, so the last part shows that the remaining file was sent.
    EXPECT_EQ(lastDirectPost()->parts.last().filename, QStringLiteral("kept.txt"));

    // Clears the post made by the first mail, so that a count of zero can be expected for the
    // second.
    m_service.log().clear();
    RecordingOperationDelegate delegate;
    auto none = operation({gone});
    none->setDelegate(&delegate, &delegate);
    m_manager->addOperation(none);
    ASSERT_TRUE(waitUntil([&] { return none->isFinished(); }));
    // With its single file gone the mail fails before a request is made, yet the delegate still
    // gets its start, end and failure.
    EXPECT_EQ(directPosts(), 0);
    ASSERT_EQ(delegate.events.size(), 3) << delegate.events.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(delegate.events[2].contains(L10n::directItemMailAlertNoFiles())) << delegate.events.join(QStringLiteral(", ")).toStdString();
}

TEST_F(DirectItemMailOperationTest, FileTruncatedDuringTheUploadFailsWithinSeconds)
{
    const QString path = writeFile(QStringLiteral("growing.log"), 64 * 1024 * 1024);
    // Reading the body slowly keeps the large upload running long enough to change the file under
    // it.
    m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).slowBody(2 * 1024 * 1024));
    RecordingOperationDelegate delegate;
    auto sent = send({path}, &delegate);
    // Waits until bytes have really been sent, so the file shrinks during the upload and not
    // before it.
    ASSERT_TRUE(waitUntil([&] { return delegate.progressReports > 0 && sent->operatedTotalBytes() > 0; }));
    // The file shrinks from 64 MiB to 1024 bytes, so the content the upload started with can no
    // longer be read in full.
    ASSERT_TRUE(QFile::resize(path, 1024));
    // The shorter limit is part of the check: the send must give up by itself and not wait for
    // bytes that will not come.
    ASSERT_TRUE(waitUntil([&] { return sent->isFinished(); }, std::chrono::seconds(5)));
    ASSERT_EQ(delegate.events.size(), 3) << delegate.events.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(delegate.events[2].contains(L10n::directItemMailAlertFileChanged(QStringLiteral("growing.log")))) << delegate.events.join(QStringLiteral(", ")).toStdString();
}

} // namespace
