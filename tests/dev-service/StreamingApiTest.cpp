// The local service's video streams and share-link pages: the playlist only for a valid access
// token, its segments under a stream key rather than the token, and the changes a share link
// takes.

#include "ScopedDevService.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <httplib.h>

using ferrow::dev::ScopedDevService;

namespace {

// Holds what the tests need from a response once the httplib result is gone. A status of 0 stands
// for no response at all, so an unreachable service fails a comparison with 200 or 401 as an
// ordinary mismatch.
struct Answer
{
    int status = 0;
    QByteArray body;
};

Answer answer(const httplib::Result &result)
{
    // The result is tested before it is dereferenced, because a failed request carries no
    // response. The caller then gets the defaults, status 0 and an empty body.
    return result ? Answer{result->status, QByteArray::fromStdString(result->body)} : Answer{};
}

class StreamingApiTest : public ::testing::Test
{
protected:
    Answer get(const QString &target, const httplib::Headers &headers = {})
    {
        return answer(m_client.Get(target.toStdString(), headers));
    }
    // Signs the request and sends the body as compact JSON. Just "POST" is told apart: whatever
    // else is passed as the method goes out as a PUT, so another verb needs a branch of its own
    // here.
    Answer send(const char *method, const QString &target, const QJsonObject &body)
    {
        const httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
        const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        if (qstrcmp(method, "POST") == 0)
            return answer(m_client.Post(target.toStdString(), headers, text, "application/json"));
        return answer(m_client.Put(target.toStdString(), headers, text, "application/json"));
    }

    ScopedDevService m_service;
    // Must stay below m_service. Members are initialised in the order of their declaration, and
    // this one reads the service's address.
    httplib::Client m_client{m_service.ipv4BaseUrl().toStdString()};
};

TEST_F(StreamingApiTest, ThePlaylistWantsATokenAndHandsOutAStreamKey)
{
    // The same sign-in is used in two ways: the status calls carry it in the Authorization header,
    // the playlist calls carry the token in the query string.
    const QString token = m_service.signIn().accessToken;
    const httplib::Headers bearer{{"Authorization", m_service.bearerHeader().toStdString()}};
    EXPECT_EQ(QJsonDocument::fromJson(get(QStringLiteral("/files/203/convert_status.m3u8.json"), bearer).body)
                  .object().value(QStringLiteral("status")).toString(),
              QStringLiteral("cached"));
    EXPECT_EQ(QJsonDocument::fromJson(get(QStringLiteral("/files/309/convert_status.m3u8.json"), bearer).body)
                  .object().value(QStringLiteral("status")).toString(),
              QStringLiteral("converting"));

    // A missing and a wrong token both give 401. With the valid token item 309 gives 404 instead,
    // as its status above is still "converting" and there is no playlist to hand out.
    EXPECT_EQ(get(QStringLiteral("/files/203/convert.m3u8?preview=1")).status, 401);
    EXPECT_EQ(get(QStringLiteral("/files/203/convert.m3u8?access_token=wrong&preview=1")).status, 401);
    EXPECT_EQ(get(QStringLiteral("/files/309/convert.m3u8?access_token=%1&preview=1").arg(token)).status, 404);

    const Answer playlist = get(QStringLiteral("/files/203/convert.m3u8?access_token=%1&preview=1").arg(token));
    ASSERT_EQ(playlist.status, 200);
    // The playlist was asked for with the token in its address, yet the text that comes back must
    // not repeat it. The segment lines carry a separate key.
    EXPECT_FALSE(playlist.body.contains(token.toUtf8()));
    QStringList segments;
    // In an m3u8 playlist the lines that begin with # are tags or comments and the others are
    // addresses, so what is left after the filter is the list of segments.
    for (const QString &line : QString::fromUtf8(playlist.body).split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            segments << line;
    }
    // An assertion rather than an expectation, because segments.front() below needs a list that is
    // not empty.
    ASSERT_EQ(segments.size(), 4);
    static const QRegularExpression keyed(QStringLiteral("^/streams/[0-9a-f]{32}/segment[0-9]\\.ts$"));
    for (const QString &segment : segments) {
        EXPECT_TRUE(keyed.match(segment).hasMatch()) << segment.toStdString();
        // Fetched with no header and no token: the key within the path is enough to be served.
        const Answer bytes = get(segment);
        EXPECT_EQ(bytes.status, 200);
        EXPECT_EQ(bytes.body.at(0), char(0x47)); // an MPEG-TS packet's sync byte
    }
    // Another key opens nothing, and the printed request lines never show a key.
    EXPECT_EQ(get(QStringLiteral("/streams/0123456789abcdef0123456789abcdef/segment0.ts")).status, 403);
    // A segment path splits at its slashes into an empty field 0, "streams" as field 1, the key as
    // field 2 and the segment's name as field 3. Section 2 to 2 is therefore the key alone.
    for (const auto &request : m_service.log().entries())
        EXPECT_FALSE(request.printablePath().contains(segments.front().section(QLatin1Char('/'), 2, 2)));
}

TEST_F(StreamingApiTest, AShareLinkChangesByTheIdsOfAllItsLinks)
{
    // One share with two destinations yields two links. Each gets an id and an access key of its
    // own, and the rest of the test compares these before and after the change.
    const QJsonObject created = QJsonDocument::fromJson(
        send("POST", QStringLiteral("/item_mails"),
             QJsonObject{{QStringLiteral("item_ids"), QJsonArray{QStringLiteral("203")}},
                         {QStringLiteral("share_link"), true},
                         {QStringLiteral("destinations"), QJsonArray{QJsonObject{{QStringLiteral("identifier"), QStringLiteral("a")}},
                                                                     QJsonObject{{QStringLiteral("identifier"), QStringLiteral("b")}}}}})
            .body).object();
    const QJsonArray links = created.value(QStringLiteral("destinations")).toArray();
    ASSERT_EQ(links.size(), 2);
    const QString path = QStringLiteral("/item_mails/") + QString::number(created.value(QStringLiteral("id")).toInteger());
    // Builds the body of a change that gives the same new identifier to each id passed in, in the
    // order passed. The three requests below thus differ in nothing but their ids.
    const auto renamed = [&](const QJsonArray &ids) {
        QJsonArray destinations;
        for (const QJsonValue &id : ids)
            destinations.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("identifier"), QStringLiteral("renamed")}});
        return QJsonObject{{QStringLiteral("share_link"), true}, {QStringLiteral("destinations"), destinations}};
    };
    const QJsonValue first = links[0].toObject().value(QStringLiteral("id"));
    const QJsonValue second = links[1].toObject().value(QStringLiteral("id"));
    // One id of the two is refused, and so are both ids in reverse order. The change is taken when
    // the ids are complete and in the order in which the links were created.
    EXPECT_EQ(send("PUT", path, renamed({first})).status, 400);
    EXPECT_EQ(send("PUT", path, renamed({second, first})).status, 400);
    const Answer changed = send("PUT", path, renamed({first, second}));
    ASSERT_EQ(changed.status, 200);
    const QJsonArray after = QJsonDocument::fromJson(changed.body).object().value(QStringLiteral("destinations")).toArray();
    ASSERT_EQ(after.size(), 2);
    // A renamed link keeps its page.
    EXPECT_EQ(after[1].toObject().value(QStringLiteral("access_key")), links[1].toObject().value(QStringLiteral("access_key")));
    EXPECT_EQ(after[1].toObject().value(QStringLiteral("identifier")).toString(), QStringLiteral("renamed"));
    // Opened without the Authorization header: the access key in the path is what leads to the
    // page.
    const Answer page = get(QStringLiteral("/dl/") + after[1].toObject().value(QStringLiteral("access_key")).toString());
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("teaser.mp4"));
}

} // namespace
