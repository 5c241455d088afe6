#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "KVTRestClient.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;

namespace {

QJsonObject eventsQuery(int limit)
{
    return QJsonObject{{QStringLiteral("api_version"), 2}, {QStringLiteral("category"), QStringLiteral("major")},
                       {QStringLiteral("limit"), limit}};
}

// The local service's block-storage enterprise, as the projects window reads it.
class BlockStorageDemoTest : public BrowsingTest
{
protected:
    QJsonValue get(const QString &path, const std::optional<QJsonObject> &parameters = std::nullopt)
    {
        QJsonValue body;
        bool done = false;
        kvt::KVTRestClient::sharedClient().get(
            path, parameters,
            [&](const QJsonValue &value) {
                body = value;
                done = true;
            },
            [&](const Error &error) {
                ADD_FAILURE() << error.debugDescription().toStdString();
                done = true;
            });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return body;
    }
};

TEST_F(BlockStorageDemoTest, ProjectsCoverEveryRoleWithQuickAccessPerUser)
{
    const QJsonObject me = get(QStringLiteral("/users/me")).toObject();
    const QJsonArray volumes = me.value(QStringLiteral("volumes")).toObject().value(QStringLiteral("entries")).toArray();
    QList<int> roles;
    QStringList quickAccess;
    bool archive = false;
    for (const QJsonValue &volume : volumes) {
        roles.append(volume.toObject().value(QStringLiteral("my_role")).toInt());
        if (volume.toObject().value(QStringLiteral("my_quick_access")).toBool())
            quickAccess.append(volume.toObject().value(QStringLiteral("name_without_prefix")).toString());
        archive = archive || volume.toObject().value(QStringLiteral("volume_type")).toInt() == 2;
    }
    EXPECT_EQ(roles, (QList<int>{0, 2, 3, 4, 5}));
    EXPECT_EQ(quickAccess, (QStringList{QStringLiteral("開発プロジェクト"), QStringLiteral("デザイン資料")}));
    EXPECT_TRUE(archive);
    EXPECT_EQ(get(QStringLiteral("/enterprises/current")).toObject().value(QStringLiteral("storage_type")),
              QStringLiteral("BLOCK STORAGE"));
    // Another member sees the same project without the quick-access mark.
    signInAs(QStringLiteral("aoi"));
    for (const QJsonValue &volume : get(QStringLiteral("/users/me")).toObject().value(QStringLiteral("volumes")).toObject()
                                        .value(QStringLiteral("entries")).toArray())
        EXPECT_FALSE(volume.toObject().value(QStringLiteral("my_quick_access")).toBool());
}

TEST_F(BlockStorageDemoTest, EventsComeNewestFirstWithWhereItemsWent)
{
    const QJsonObject page = get(QStringLiteral("/events"), eventsQuery(20)).toObject();
    const QJsonArray entries = page.value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 20);
    EXPECT_EQ(page.value(QStringLiteral("total_count")).toInt(), 24);
    QDateTime previous = QDateTime::fromString(QStringLiteral("2999-01-01T00:00:00Z"), Qt::ISODate);
    QStringList actions;
    for (const QJsonValue &entry : entries) {
        const QDateTime at = QDateTime::fromString(entry.toObject().value(QStringLiteral("performed_at")).toString(), Qt::ISODate);
        EXPECT_LE(at, previous);
        previous = at;
        actions.append(entry.toObject().value(QStringLiteral("action")).toString());
    }
    for (const char *action : {"create", "modify", "move", "copy", "rename", "trash", "update_metadata"})
        EXPECT_TRUE(actions.contains(QLatin1String(action))) << action;

    // The copy out of sight: the source as the user sees it, the destination without a place.
    const auto find = [&](const QString &actionID) {
        for (const QJsonValue &entry : entries) {
            if (entry.toObject().value(QStringLiteral("action_id")).toString() == actionID)
                return entry.toObject().value(QStringLiteral("target")).toObject();
        }
        return QJsonObject();
    };
    const QJsonObject copy = find(QStringLiteral("5020"));
    EXPECT_EQ(copy.value(QStringLiteral("item")).toObject().value(QStringLiteral("path")), QStringLiteral("/営業レポート/月次報告.csv"));
    EXPECT_EQ(copy.value(QStringLiteral("item")).toObject().value(QStringLiteral("project_name")), QStringLiteral("営業レポート"));
    EXPECT_EQ(copy.value(QStringLiteral("to_item")).toObject(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("file")}}));
    const QJsonObject move = find(QStringLiteral("5011"));
    EXPECT_EQ(move.value(QStringLiteral("item")).toObject().value(QStringLiteral("path")), QStringLiteral("/開発プロジェクト/リリースノート.txt"));
    EXPECT_EQ(move.value(QStringLiteral("to_item")).toObject().value(QStringLiteral("path")),
              QStringLiteral("/開発プロジェクト/リリース/リリースノート.txt"));
    EXPECT_EQ(move.value(QStringLiteral("to_item")).toObject().value(QStringLiteral("id")), QStringLiteral("1106"));
}

TEST_F(BlockStorageDemoTest, ContentChangesAreRecordedAsEvents)
{
    bool done = false;
    kvt::KVTRestClient::sharedClient().post(
        QStringLiteral("/folders"),
        QJsonObject{{QStringLiteral("name"), QStringLiteral("新しいフォルダ")}, {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("1100")}}}},
        [&](const QJsonValue &) { done = true; }, [&](const Error &) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const QJsonObject newest = get(QStringLiteral("/events"), eventsQuery(1)).toObject()
                                   .value(QStringLiteral("entries")).toArray().first().toObject();
    EXPECT_EQ(newest.value(QStringLiteral("action")), QStringLiteral("create"));
    EXPECT_EQ(newest.value(QStringLiteral("target")).toObject().value(QStringLiteral("item")).toObject()
                  .value(QStringLiteral("path")), QStringLiteral("/開発プロジェクト/新しいフォルダ"));
}

TEST_F(BlockStorageDemoTest, GroupIconsBelongToTheCallersEnterprise)
{
    const auto fetch = [](const QString &group) {
        std::optional<QByteArray> data;
        bool done = false;
        kvt::KVTRestClient::sharedClient().groupIconWithID(
            group, std::nullopt,
            [&](const QByteArray &bytes) {
                data = bytes;
                done = true;
            },
            [&](const Error &) { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return data;
    };
    const auto own = fetch(QStringLiteral("21"));
    ASSERT_TRUE(own);
    EXPECT_FALSE(QImage::fromData(*own).isNull());
    EXPECT_NE(*own, *fetch(QStringLiteral("22")));
    EXPECT_FALSE(fetch(QStringLiteral("10")));
}

} // namespace
