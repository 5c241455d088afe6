// The local service's comments as the real service keeps them: read marks per reader, replies
// only under a top-level comment of the same item, a thread deleted whole, deletion only where
// the enterprise allows it, and the project named on an item only where asked or at its top.
#include "CommentTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

namespace ferrow::test {
namespace {

// Talks to the local service over plain HTTP and checks the status and JSON it answers. Each
// request goes through `call`, which signs in by login name, so one test can act as several
// members in turn; `unread` builds on it to read back how one member sees the sample item. The
// expected marks and identifiers belong to the seeded thread, comments 11 to 15, so the tests that
// use them need that data unchanged when they begin.
class CommentServiceTest : public CommentFixture
{
protected:
    // A raw request as `login`; answers the status and the JSON body.
    std::pair<int, QJsonValue> call(const QString &login, const std::string &method, const QString &path,
                                    const QJsonObject &body = {})
    {
        // Signs in anew for every request: no token is kept, and the login may change from one
        // call to the next.
        const auto grant = devService().signIn(login);
        httplib::Client client("127.0.0.1", devService().port());
        const httplib::Headers headers{{"Authorization", "Bearer " + grant.accessToken.toStdString()}};
        const std::string target = path.toStdString();
        const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        // Whatever isn't GET, PUT or PATCH goes out as a DELETE, so a further method needs a
        // branch of its own. `body` travels with PUT and PATCH only.
        httplib::Result result = method == "GET"     ? client.Get(target, headers)
                                 : method == "PUT"   ? client.Put(target, headers, json, "application/json")
                                 : method == "PATCH" ? client.Patch(target, headers, json, "application/json")
                                                     : client.Delete(target, headers);
        // Without any answer, as for a refused connection, the status is 0, which no HTTP response
        // carries; the caller's status check then fails and the null result is not read.
        if (!result)
            return {0, QJsonValue()};
        // A body that is no JSON object, such as the empty one of a 204, becomes an empty object,
        // in which every key reads as missing.
        return {result->status, QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object()};
    }
    // By the item's own identifier: a path identifier reads differently for each member.
    static QString sample() { return QStringLiteral("/files/802"); }
    // comment id → unread, as `login` sees the sample.
    QMap<qint64, int> unread(const QString &login)
    {
        // A QMap sorts by identifier, so comparing it says nothing about the order in which the
        // service lists the comments.
        QMap<qint64, int> marks;
        const auto [status, item] = call(login, "GET", sample() + QStringLiteral("?fields=comments"));
        for (const QJsonValue &c : item.toObject().value(QStringLiteral("comments")).toObject().value(QStringLiteral("entries")).toArray())
            marks.insert(c.toObject().value(QStringLiteral("id")).toInteger(), c.toObject().value(QStringLiteral("unread")).toInt());
        return marks;
    }
};

TEST_F(CommentServiceTest, KeepsReadMarksPerReader)
{
    EXPECT_EQ(unread(QStringLiteral("demo")), (QMap<qint64, int>{{11, 1}, {12, 0}, {13, 1}, {14, 1}, {15, 1}}));
    EXPECT_EQ(call(QStringLiteral("demo"), "PUT", sample() + QStringLiteral("/comments/13/read")).first, 200);
    EXPECT_EQ(unread(QStringLiteral("demo"))[13], 0);
    // 13 is a reply in 11's thread, yet 11 stays unread: a mark belongs to one comment, not to its
    // thread.
    EXPECT_EQ(unread(QStringLiteral("demo"))[11], 1);

    // A new comment is read by its writer only, until another reader marks it.
    const auto [status, item] = call(QStringLiteral("demo"), "PATCH", sample() + QStringLiteral("/comment"),
                                     QJsonObject{{QStringLiteral("message"), QStringLiteral("new")}});
    ASSERT_EQ(status, 200);
    const QJsonArray entries = item.toObject().value(QStringLiteral("comments")).toObject().value(QStringLiteral("entries")).toArray();
    // The PATCH answers the item with its comments, the new one last, so the identifier is taken
    // from there and not assumed.
    const qint64 added = entries.last().toObject().value(QStringLiteral("id")).toInteger();
    EXPECT_EQ(unread(QStringLiteral("demo"))[added], 0);
    EXPECT_EQ(unread(QStringLiteral("hanako"))[added], 1);
    EXPECT_EQ(call(QStringLiteral("hanako"), "PUT", sample() + QStringLiteral("/comments/%1/read").arg(added)).first, 200);
    EXPECT_EQ(unread(QStringLiteral("hanako"))[added], 0);
}

TEST_F(CommentServiceTest, AcceptsRepliesOnlyUnderATopLevelCommentOfTheItem)
{
    const QString comment = sample() + QStringLiteral("/comment");
    const QJsonObject message{{QStringLiteral("message"), QStringLiteral("reply")}};
    // The parent may come as text or as a number: "11" and 11 both pass. 13 is refused because it
    // is a reply itself; 1 and 999 are not among the sample's comments 11 to 15.
    const struct
    {
        QJsonValue parent;
        int status;
    } cases[] = {{QStringLiteral("11"), 200}, {11, 200}, {QStringLiteral("13"), 400}, {QStringLiteral("1"), 400}, {QStringLiteral("999"), 400}};
    for (const auto &c : cases) {
        QJsonObject body = message;
        body.insert(QStringLiteral("parent_id"), c.parent);
        EXPECT_EQ(call(QStringLiteral("demo"), "PATCH", comment, body).first, c.status) << c.parent.toVariant().toString().toStdString();
    }
}

TEST_F(CommentServiceTest, DeletesAThreadWholeAndOnlyOwnCommentsWhereAllowed)
{
    // The refusal has to be tried first: once hanako has deleted 11, demo's request would concern
    // a comment that no longer exists.
    EXPECT_EQ(call(QStringLiteral("demo"), "DELETE", QStringLiteral("/comments/11")).first, 403);
    EXPECT_EQ(call(QStringLiteral("hanako"), "DELETE", QStringLiteral("/comments/11")).first, 204);
    // One request took the replies 12 and 13 along with 11.
    EXPECT_EQ(unread(QStringLiteral("demo")).keys(), (QList<qint64>{14, 15}));

    // Each `toObject` gives a copy, so every level is put back into its parent, from `settings`
    // outwards; leave out one insert and the change never reaches `data`.
    devService().state().update([](QJsonObject &data) {
        QJsonObject details = data.value(QStringLiteral("enterprise_details")).toObject();
        QJsonObject demo = details.value(QStringLiteral("demo")).toObject();
        QJsonObject settings = demo.value(QStringLiteral("settings")).toObject();
        settings.insert(QStringLiteral("comments"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("deletable"), false}});
        demo.insert(QStringLiteral("settings"), settings);
        details.insert(QStringLiteral("demo"), demo);
        data.insert(QStringLiteral("enterprise_details"), details);
    });
    EXPECT_EQ(call(QStringLiteral("hanako"), "DELETE", QStringLiteral("/comments/14")).first, 403);
}

TEST_F(CommentServiceTest, NamesTheProjectOnlyAtItsTopWhenOtherFieldsAreAsked)
{
    const QString top = QStringLiteral("/folders/") + folderID(QStringLiteral("/Project-X"));
    const QString inner = QStringLiteral("/folders/") + folderID(QStringLiteral("/Project-X/Sample/"));
    // Counts the projects named in the answer; a missing `volumes` counts as 0, the same as an
    // empty list.
    const auto volumes = [this](const QString &path) {
        return call(QStringLiteral("demo"), "GET", path).second.toObject().value(QStringLiteral("volumes")).toArray().size();
    };
    // With `fields` given but `volumes` not in it, the top folder still names its project (1),
    // while a folder and a file inside it do not (0). For the file, asking for `volumes` or
    // leaving `fields` out brings the count to 1.
    EXPECT_EQ(volumes(top + QStringLiteral("?fields=comments")), 1);
    EXPECT_EQ(volumes(inner + QStringLiteral("?fields=comments")), 0);
    EXPECT_EQ(volumes(sample() + QStringLiteral("?fields=comments")), 0);
    EXPECT_EQ(volumes(sample() + QStringLiteral("?fields=path_collection,volumes")), 1);
    EXPECT_EQ(volumes(sample()), 1);
}

} // namespace
} // namespace ferrow::test
