/*
 * Runs the comment window's model against the local service, without a window. A test opens an
 * item, waits until it has arrived and no request is running, acts on the model and then compares
 * the model's rows and signals with the requests in the service's log and the recorded analytics
 * events. Failures come from faults, which must be added to the service before the request they
 * are meant to hit. Requests end asynchronously, so results are read after a wait, while checks
 * made before sending can be read at once.
 */
#include "CommentTestSupport.h"

#include "comment/CommentWindowModel.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

namespace ferrow::test {
namespace {

using Placeholder = CommentWindowModel::Placeholder;

// Keeps one model per test and collects the messages it wants to alert or close with, so that a
// test can also check that none came.
class CommentWindowModelTest : public CommentFixture
{
protected:
    void SetUp() override
    {
        CommentFixture::SetUp();
        QObject::connect(&m_model, &CommentWindowModel::alertRequested, [this](const QString &m) { m_alerts.append(m); });
        QObject::connect(&m_model, &CommentWindowModel::closeRequested, [this](const QString &m) { m_closes.append(m); });
    }

    // The model of the sample file, loaded.
    void openSample()
    {
        open(m_model, samplePath());
        // `idle` alone would also hold for a load that ended without an item, so the item is asked
        // for as well.
        ASSERT_TRUE(waitUntil([this] { return m_model.item().has_value() && idle(m_model); }));
    }
    // A reference into the model's rows, good only while they stay as they are; a test that needs
    // a comment beyond a change takes a copy.
    const MCSComment &row(int index) const { return m_model.arrangedComments()[size_t(index)]; }
    // The requests on the loaded item, as a path pattern (it is read by its path identifier).
    QString itemPath() const { return QStringLiteral("/files/") + QRegularExpression::escape(m_model.itemID()); }
    // The first GET goes out under the path identifier, before the item's own is known, so reads
    // are matched by any one segment and not by `itemPath`.
    static QString itemReads() { return QStringLiteral("/files/[^/]+"); }

    // Constructed with the fixture, before `SetUp` fills in `m_commentServices`. The services live
    // in the base class, so they exist before the model and outlast it.
    CommentWindowModel m_model{m_commentServices};
    QStringList m_alerts;
    QStringList m_closes;
};

TEST_F(CommentWindowModelTest, LoadsTheThreadsOfAnItem)
{
    // The placeholder is `none` before anything is opened, `loading` during the request, and
    // `none` again once there are rows.
    EXPECT_EQ(m_model.placeholder(), Placeholder::none);
    QSignalSpy changes(&m_model, &CommentWindowModel::commentsChanged);
    open(m_model, samplePath());
    EXPECT_EQ(m_model.placeholder(), Placeholder::loading);
    ASSERT_TRUE(waitUntil([this] { return m_model.item().has_value() && idle(m_model); }));

    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 1);
    const auto get = devService().log().last(QStringLiteral("GET"), itemReads());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->queryValue(QStringLiteral("fields")), QStringLiteral("comments"));
    EXPECT_EQ(identifiers(m_model), (QList<qint64>{11, 12, 13, 14, 15}));
    EXPECT_TRUE(row(0).hasChildren());
    EXPECT_EQ(m_model.headerCountText(), L10n::commentWindowHeaderLabelComments(5));
    EXPECT_EQ(m_model.placeholder(), Placeholder::none);
    EXPECT_EQ(m_model.windowTitle(), L10n::commentWindowTitle() + QStringLiteral(" | Sample.tiff"));
    EXPECT_TRUE(m_model.needsToShowGroupIcon());
    // The first load reveals the last row.
    ASSERT_EQ(changes.size(), 1);
    // Rows count from 0, so 4 is the last of five. The size is asserted first because `changes[0]`
    // needs an entry.
    EXPECT_EQ(changes[0][0].value<std::optional<int>>(), 4);
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(CommentWindowModelTest, CountsCommentsInTheHeader)
{
    // Zero gives an empty text and not a "0", so the header shows nothing for an item without
    // comments; one has a string of its own, apart from the plural.
    EXPECT_EQ(CommentWindowModel::countText(0), QString());
    EXPECT_EQ(CommentWindowModel::countText(1), L10n::commentWindowHeaderLabelComment(1));
    EXPECT_EQ(CommentWindowModel::countText(2), L10n::commentWindowHeaderLabelComments(2));

    open(m_model, quietPath());
    ASSERT_TRUE(waitUntil([this] { return m_model.item().has_value() && idle(m_model); }));
    EXPECT_EQ(m_model.headerCountText(), QString());
    EXPECT_EQ(m_model.placeholder(), Placeholder::empty);
}

TEST_F(CommentWindowModelTest, MarksUnreadCommentsReadAsTheyShow)
{
    openSample();
    // There is no table here to report rows as they come into view, so the test reports each of
    // them itself.
    for (const MCSComment &comment : m_model.arrangedComments())
        m_model.willDisplay(comment);
    // 12 is demo's own; the others are colleagues' and unread.
    // The marks are sent without waiting for their answers: wait until the service has stored
    // (answered) all four before reading the thread again.
    ASSERT_TRUE(waitUntil([this] {
        // The pattern takes any comment of any file; the four expected are 11, 13, 14 and 15.
        const auto reads = devService().log().findAll(QStringLiteral("PUT"), QStringLiteral("/files/[^/]+/comments/[0-9]+/read"));
        return reads.size() == 4
            && std::all_of(reads.begin(), reads.end(), [](const dev::LoggedRequest &read) { return read.status == 200; });
    }));
    EXPECT_EQ(requests(QStringLiteral("PUT"), itemPath() + QStringLiteral("/comments/12/read")), 0);
    m_model.loadContent();
    ASSERT_TRUE(idle(m_model));
    // The mark may be absent altogether, which counts as read here just as `false` does.
    for (const MCSComment &comment : m_model.arrangedComments())
        EXPECT_FALSE(comment.unread() && comment.unread()->toBool()) << longLongValue(comment.identifier());
}

TEST_F(CommentWindowModelTest, SendsTheTextUnchangedOnce)
{
    openSample();
    int cleared = 0;
    QObject::connect(&m_model, &CommentWindowModel::composeCleared, [&cleared] { ++cleared; });
    QSignalSpy changes(&m_model, &CommentWindowModel::commentsChanged);
    // The spaces at both ends and the line break would show up any trimming or rewriting, in the
    // request body as well as in the row that comes back.
    const QString text = QStringLiteral("  Two lines,\nuntrimmed  ");
    EXPECT_TRUE(m_model.canSend(text));
    EXPECT_FALSE(m_model.canSend(QString()));
    EXPECT_TRUE(m_model.canSend(QStringLiteral(" ")));
    m_model.send(text);
    // A second press while the first is on its way sends nothing.
    EXPECT_TRUE(m_model.isComposeSending());
    EXPECT_FALSE(m_model.canSend(text));
    m_model.send(text);
    // `composeCleared` is the sign that the send went through; after a failed one it does not
    // come.
    ASSERT_TRUE(waitUntil([&] { return cleared == 1 && idle(m_model); }));

    EXPECT_EQ(requests(QStringLiteral("PATCH"), itemPath() + QStringLiteral("/comment")), 1);
    const auto patch = devService().log().last(QStringLiteral("PATCH"), itemPath() + QStringLiteral("/comment"));
    EXPECT_EQ(patch->queryValue(QStringLiteral("fields_options")), QStringLiteral("comment_sort"));
    // The whole body is compared, so a comment that is no reply must not carry a `parent_id`, not
    // even an empty one.
    EXPECT_EQ(patch->json(), (QJsonObject{{QStringLiteral("message"), text}}));
    EXPECT_EQ(m_model.arrangedComments().back().message(), text);
    // The five old comments fill rows 0 to 4, so the new one is row 5, and that is the row to
    // reveal.
    EXPECT_EQ(changes.last()[0].value<std::optional<int>>(), 5);
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Comment succeeded")});
}

TEST_F(CommentWindowModelTest, KeepsTheTextWhenSendingFails)
{
    openSample();
    int cleared = 0;
    QObject::connect(&m_model, &CommentWindowModel::composeCleared, [&cleared] { ++cleared; });
    // `times(1)` spoils a single PATCH; later requests get the service's normal answers.
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")).respondWith(500).times(1));
    m_model.send(QStringLiteral("lost?"));
    ASSERT_TRUE(waitUntil([this] { return !m_alerts.isEmpty(); }));
    // Read without a further wait: once the alert is seen, both busy flags must be down, or the
    // user could not try again.
    EXPECT_FALSE(m_model.isListLoading());
    EXPECT_FALSE(m_model.isComposeSending());
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Comment failed")});
    EXPECT_EQ(identifiers(m_model).size(), 5);
}

TEST_F(CommentWindowModelTest, RefusesTextsThatFailTheChecks)
{
    openSample();
    // One character over the limit of 1000. `send` reports a refusal through the alert signal,
    // while `reply` returns the text, so that its popover can show it and stay open.
    m_model.send(QStringLiteral("a").repeated(1001));
    m_model.send(QString::fromUtf8("nice 👍"));
    // No wait is needed: the checks run inside `send`, and the alerts keep the order of the two
    // calls.
    EXPECT_EQ(m_alerts, (QStringList{L10n::commentAlertMessageTooLong(1000),
                                     L10n::commentAlertFoundInvalidString(QString::fromUtf8("👍"))}));
    EXPECT_EQ(m_model.reply(row(0), QStringLiteral("b").repeated(1001)), L10n::commentReplyAlertMessageTooLong(1000));
    EXPECT_EQ(m_model.reply(row(0), QString::fromUtf8("©")), L10n::commentReplyAlertFoundInvalidString(QString::fromUtf8("©")));
    // A request that is never sent has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")), 0);
}

TEST_F(CommentWindowModelTest, RepliesUnderTheTopLevelComment)
{
    openSample();
    // 13 is itself a reply to 11: the answer joins 11's thread.
    ASSERT_EQ(longLongValue(row(2).identifier()), 13);
    // `nullopt` means the text has passed the checks; the request itself is still to be answered.
    EXPECT_EQ(m_model.reply(row(2), QStringLiteral("Me too.")), std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return identifiers(m_model).size() == 6 && idle(m_model); }));
    // The service answers 400 to a reply under a reply, so for row 2 the model has to send 11 and
    // not 13.
    EXPECT_EQ(lastBody(QStringLiteral("PATCH"), itemPath() + QStringLiteral("/comment")),
              (QJsonObject{{QStringLiteral("message"), QStringLiteral("Me too.")}, {QStringLiteral("parent_id"), QStringLiteral("11")}}));
    // The service picks the new identifier, so the fourth place is filled in from the list itself;
    // the check is that 11, 12 and 13 keep their places ahead of it.
    EXPECT_EQ(identifiers(m_model).mid(0, 4), (QList<qint64>{11, 12, 13, identifiers(m_model)[3]}));
    EXPECT_TRUE(row(3).isChild());
}

TEST_F(CommentWindowModelTest, DeletesAThreadWithOneRequestAfterAsking)
{
    openSample();
    // The seeded thread with replies starts with a colleague's comment, which demo may not delete,
    // so the test first builds a thread of demo's own in rows 5 and 6.
    m_model.send(QStringLiteral("Mine"));
    ASSERT_TRUE(waitUntil([this] { return identifiers(m_model).size() == 6 && idle(m_model); }));
    m_model.reply(row(5), QStringLiteral("And my reply"));
    ASSERT_TRUE(waitUntil([this] { return identifiers(m_model).size() == 7 && idle(m_model); }));
    // Copied after the reply has arrived, so that it knows of its child, and kept because the rows
    // change while it is still needed.
    const MCSComment mine = row(5);
    ASSERT_TRUE(mine.hasChildren());
    EXPECT_TRUE(m_model.showsTrashButton(5));
    EXPECT_FALSE(m_model.showsTrashButton(0));

    QSignalSpy asked(&m_model, &CommentWindowModel::confirmationRequested);
    // For a comment with replies this only asks; the DELETE waits for `deleteComment`, which here
    // stands for the user's yes.
    m_model.requestDelete(mine);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/comments/[0-9]+")), 0);
    QSignalSpy changes(&m_model, &CommentWindowModel::commentsChanged);
    m_model.deleteComment(mine);
    // From seven rows to five: the single request removes the comment together with its reply.
    ASSERT_TRUE(waitUntil([this] { return identifiers(m_model).size() == 5 && idle(m_model); }));
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/comments/[0-9]+")), 1);
    EXPECT_EQ(identifiers(m_model), (QList<qint64>{11, 12, 13, 14, 15}));
    // A deletion does not scroll.
    EXPECT_EQ(changes.last()[0].value<std::optional<int>>(), std::nullopt);

    // A comment without replies goes at once.
    m_model.requestDelete(row(1));
    ASSERT_TRUE(waitUntil([this] { return identifiers(m_model).size() == 4 && idle(m_model); }));
    // Still the one question from the thread above. Row 1 was 12, demo's own comment without
    // replies, so it was deleted unasked.
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(CommentWindowModelTest, ReloadsAfterAFailedDelete)
{
    openSample();
    // Counted before the deletion, so that the wait below can look for exactly one read more.
    const int reads = requests(QStringLiteral("GET"), itemReads());
    devService().faults().add(dev::Fault::on(QStringLiteral("DELETE"), QStringLiteral("/comments/[0-9]+")).respondWith(500).times(1));
    m_model.requestDelete(row(1));
    // A failed deletion brings both an alert and a fresh read of the item; the wait accepts them
    // in either order.
    ASSERT_TRUE(waitUntil([this, reads] { return !m_alerts.isEmpty() && requests(QStringLiteral("GET"), itemReads()) == reads + 1 && idle(m_model); }));
    EXPECT_EQ(identifiers(m_model).size(), 5);
}

TEST_F(CommentWindowModelTest, ClosesForAProjectsTopFolder)
{
    open(m_model, QStringLiteral("/Project-X/"));
    ASSERT_TRUE(waitUntil([this] { return !m_closes.isEmpty(); }));
    EXPECT_EQ(m_closes, QStringList{L10n::commentAlertNotAvailableForProjectFolders()});
    // The refusal has to end the loading state too, or `idle` would never hold for this model.
    EXPECT_FALSE(m_model.isListLoading());

    // A folder inside the project is no project.
    CommentWindowModel inner(m_commentServices);
    open(inner, QStringLiteral("/Project-X/Sample/"));
    ASSERT_TRUE(waitUntil([&inner] { return inner.item().has_value() && idle(inner); }));
    EXPECT_EQ(m_closes.size(), 1);
    EXPECT_TRUE(inner.item()->isFolder());
}

TEST_F(CommentWindowModelTest, EndsBusyWithAnAlertForUnusableAnswers)
{
    // Each case spoils one request: an array in place of the item, an item without an identifier,
    // a 404, and a failed read of the enterprise although the item itself is readable. In all four
    // the model must come to rest without an item and with sending off.
    const struct
    {
        QString method;
        QString path;
        int status;
        QByteArray body;
    } cases[] = {
        {QStringLiteral("GET"), QStringLiteral("/files/[^/]+"), 200, "[]"},
        {QStringLiteral("GET"), QStringLiteral("/files/[^/]+"), 200, "{\"name\": \"no identifier\"}"},
        {QStringLiteral("GET"), QStringLiteral("/files/[^/]+"), 404, "{\"error\": \"not_found\"}"},
        {QStringLiteral("GET"), QStringLiteral("/enterprises/current"), 500, "{}"},
    };
    for (const auto &c : cases) {
        // These faults have no `times` limit, so each would go on into the next case if it were
        // not cleared.
        devService().faults().clear();
        devService().faults().add(dev::Fault::on(c.method, c.path).respondWith(c.status, c.body));
        CommentWindowModel model(m_commentServices);
        QStringList alerts;
        QObject::connect(&model, &CommentWindowModel::alertRequested, [&alerts](const QString &m) { alerts.append(m); });
        open(model, samplePath());
        EXPECT_TRUE(waitUntil([&] { return !alerts.isEmpty() && idle(model); })) << c.path.toStdString() << " " << c.body.toStdString();
        EXPECT_FALSE(model.item()) << c.body.toStdString();
        EXPECT_NE(model.placeholder(), Placeholder::loading);
        EXPECT_FALSE(model.canSend(QStringLiteral("text")));
    }
}

TEST_F(CommentWindowModelTest, ReloadsWhenASendAnswersNoItem)
{
    openSample();
    const int reads = requests(QStringLiteral("GET"), itemReads());
    // The status says the comment was taken, but the body holds no item to show, so the model
    // reads the item again and raises no alert.
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment")).respondWith(200, "[]").times(1));
    m_model.send(QStringLiteral("answered oddly"));
    ASSERT_TRUE(waitUntil([this, reads] { return requests(QStringLiteral("GET"), itemReads()) == reads + 1 && idle(m_model); }));
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(CommentWindowModelTest, ShowsNoAlertForADeviceThatIsNotAuthorized)
{
    openSample();
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/[^/]+/comment"))
                                  .respondWith(401, R"({"type": "error", "status": 401, "code": "no_device_has_been_registered", "message": "no device"})")
                                  .times(1));
    m_model.send(QStringLiteral("from an unknown device"));
    // The recorded event shows that the 401 has been handled, as there is no alert to wait for.
    ASSERT_TRUE(waitUntil([this] { return m_events.size() == 1 && idle(m_model); }));
    // An alert that never comes has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_alerts.isEmpty());
}

} // namespace
} // namespace ferrow::test
