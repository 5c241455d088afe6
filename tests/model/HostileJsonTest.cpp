/*
 * Feeds the model classes random, damaged and very deeply nested JSON and demands only that
 * nothing crashes or throws; derived values are not compared with anything. randomValue invents
 * values, mutate damages a real answer with them, and buildEverything constructs the model objects
 * from one value and calls what they derive. The random tests use fixed seeds, so each run repeats
 * the same inputs. A model class added later is covered once buildEverything builds it and Keys
 * lists the keys it reads.
 */
#include "ModelTestSupport.h"

#include "model/MCSComment.h"
#include "model/MCSEnterprise.h"
#include "model/MCSGroup.h"
#include "model/MCSItem.h"
#include "model/MCSItemCollection.h"
#include "model/MCSNode.h"
#include "model/MCSStreamingContentConvertStatus.h"
#include "model/MCSUser.h"
#include "model/MCSVolume.h"

#include "core/Log.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

using modeltest::fixture;

namespace {

// Every key any model class reads, so that wrong kinds land where they hurt.
const char *const Keys[] = {
    "id", "type", "home", "name", "size", "in_shares", "shared", "streamable", "streamable_audio", "pdf_viewable",
    "modified_at", "parent", "path_collection", "entries", "volumes", "comments", "tags", "properties",
    "property_values", "uploader", "extra", "item_collection", "total_count", "account_id", "login", "role",
    "avatar_url", "cloud_home", "group_id", "space_amount", "space_used", "email", "vorta_user", "vorta_server",
    "item_id", "name_without_prefix", "relationship", "volume_type", "my_role", "my_permissions", "volume_users",
    "vol_size_limit", "vol_size", "user_id", "user", "settings", "storage_type", "item_mails", "default_limit",
    "share_link", "visitor", "templates", "item_mail_title", "created_at", "message", "unread", "parent_message",
    "subtitles", "duration", "word", "property_id", "integer_value", "date_value", "status", "volume",
    "can_share", "password", "port", "common_name", "isVolume",
};

// A random JSON value: every kind, hostile numbers and texts, nested up to `depth`.
QJsonValue randomValue(QRandomGenerator &random, int depth)
{
    // Cases 9 and up build containers by calling this function again with depth - 1. At depth 0
    // only 0 to 8 can be drawn, which is what ends the recursion.
    switch (random.bounded(depth > 0 ? 12 : 9)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return random.bounded(2) == 1;
    case 2: {
        // Chosen for trouble in integer conversion: 9.2233720368547758e18 is 2^63, one more than a
        // qint64 can hold, 4294967296 is 2^32, and 1e300 fits no integer type.
        const double numbers[] = {0, -1, 1, 1e300, -1e300, 9.2233720368547758e18, 0.5, 4294967296.0, -0.0};
        return numbers[random.bounded(int(std::size(numbers)))];
    }
    case 3:
        return QJsonValue(qint64(random.generate64()));
    case 4: {
        // Includes a text shaped like a date with impossible fields, a character that needs two
        // UTF-16 units, and placeholders that would matter if the text were used as a format.
        const char *texts[] = {"", "folder", "file", ".", "/", "2024-03-05T09:07:00Z", "9999-99-99T99:99:99Z",
                               "visitor", "OBJECT STORAGE", "\xF0\x9F\x98\x80", "%1%2%@"};
        return QString::fromUtf8(texts[random.bounded(int(std::size(texts)))]);
    }
    case 5:
        // Up to 4999 copies of one UTF-16 unit. The range takes in the surrogates 0xD800 to
        // 0xDFFF, which are not valid characters on their own.
        return QString(random.bounded(5000), QChar(random.bounded(0x20, 0xFFFF)));
    case 6:
        return QString::number(random.bounded(100000));
    case 7:
        // Nearly right shapes: here a member entry without a role, in the next case a bare array
        // whose role is a number.
        return QJsonObject{{QStringLiteral("entries"), QJsonArray{QJsonObject{{QStringLiteral("user_id"), 1}}}}};
    case 8:
        return QJsonArray{QJsonObject{{QStringLiteral("role"), 0}, {QStringLiteral("user_id"), 1}}};
    case 9:
    case 10: {
        QJsonObject object;
        // Up to seven keys. A key drawn twice overwrites its earlier value, so the object may end
        // up smaller.
        const int count = random.bounded(8);
        for (int i = 0; i < count; ++i)
            object.insert(QLatin1StringView(Keys[random.bounded(int(std::size(Keys)))]), randomValue(random, depth - 1));
        return object;
    }
    default: {
        QJsonArray array;
        const int count = random.bounded(5);
        for (int i = 0; i < count; ++i)
            array.append(randomValue(random, depth - 1));
        return array;
    }
    }
}

// Replaces values at random places of a real answer with random ones.
QJsonValue mutate(const QJsonValue &value, QRandomGenerator &random)
{
    // Each node, the root included, has a one in eight chance of being replaced. A replaced node
    // is not descended into; its substitute is random already.
    if (random.bounded(8) == 0)
        return randomValue(random, 3);
    if (value.isObject()) {
        // toObject gives a separate value, so writing through the iterator leaves the caller's
        // answer intact and each round starts from the undamaged original. Keys stay; only values
        // change.
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = mutate(it.value(), random);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = mutate(*it, random);
        return array;
    }
    return value;
}

// Builds every model object from the value and uses what it derives.
void buildEverything(const QJsonValue &value)
{
    // The value may be of any kind, not just an object, so each constructor has to cope with
    // lists, texts, numbers and null.
    const MCSItem item(value);
    (void)item.localFullPath(MCSUser(value));
    (void)item.parentFolderPath(std::nullopt);
    (void)item.byteCountString();
    (void)item.description();
    (void)(item == item);
    const MCSUser user(value);
    (void)user.ownVolumes();
    (void)user.commonPostName();
    (void)user.description();
    const MCSEnterprise enterprise(value);
    (void)enterprise.description();
    // Settings are optional and often absent for such input, so they must be tested before use.
    if (enterprise.settings()) {
        (void)enterprise.settings()->isItemMailUnlimitExpirationDays();
        (void)enterprise.settings()->defaultItemMailTitle();
    }
    // Sent through archiving and back, then its permissions are checked against the user and
    // enterprise built above from the same value. Absent permissions are replaced by default ones
    // so that the check still runs.
    const MCSVolume volume(value);
    (void)MCSVolume::unarchiveVolumes(MCSVolume::archiveVolumes({volume}));
    (void)volume.myPermissions().value_or(MCSVolumePermissions()).canCreateSharableLink(user, enterprise);
    (void)MCSNode::create(value);
    (void)MCSComment(value).description();
    (void)MCSGroup(value).description();
    (void)MCSItemCollection::create(value);
    (void)MCSStreamingContentConvertStatus::create(value);
    (void)MCSItemPropertyType(value).validateWithValue(value.toString());
    (void)MCSItemPropertyValue(value).date();
}

} // namespace

TEST(HostileJson, RandomValuesNeverCrashOrThrow)
{
    ferrow::log::ScopedLogCapture capture; // keeps the warnings out of the test output
    QRandomGenerator random(20240305);
    for (int round = 0; round < 2000; ++round) {
        const QJsonValue value = randomValue(random, 5);
        // The value is wrapped in an array because a QJsonDocument holds only an object or an
        // array at the top. The message is cut to 500 bytes, as some values are huge.
        EXPECT_NO_THROW(buildEverything(value)) << QJsonDocument(QJsonArray{value}).toJson().left(500).toStdString();
    }
}

TEST(HostileJson, MutatedDemoAnswersNeverCrashOrThrow)
{
    ferrow::log::ScopedLogCapture capture;
    // One generator serves both answers in turn, so adding or reordering answers changes the
    // mutations that follow.
    QRandomGenerator random(7);
    const QJsonObject answers[] = {fixture(QStringLiteral("users_me.json")),
                                   fixture(QStringLiteral("enterprises_current.json"))};
    for (int round = 0; round < 500; ++round) {
        for (const QJsonObject &answer : answers)
            EXPECT_NO_THROW(buildEverything(mutate(answer, random)));
    }
}

TEST(HostileJson, DeepNestingEverywhere)
{
    ferrow::log::ScopedLogCapture capture;
    for (const char *key : {"volumes", "item_collection", "comments", "user", "settings", "entries", "path_collection"}) {
        // The innermost value; the loop wraps it from the inside outwards.
        QJsonValue value = QJsonObject{{QStringLiteral("id"), QStringLiteral("leaf")}};
        // One child per level: "key" holding a dictionary whose "entries" list holds the next level.
        for (int i = 0; i < 2000; ++i) {
            // Even steps wrap in the key, odd ones in an entries list. The last step, 1999, is
            // odd, so the outermost object holds entries. When the key is itself "entries", the
            // levels alternate between an object and a list under the same name.
            if (i % 2 == 0)
                value = QJsonObject{{QLatin1StringView(key), value}};
            else
                value = QJsonObject{{QStringLiteral("entries"), QJsonArray{value}}};
        }
        // A reader that follows its children by recursion must withstand this depth, about a
        // thousand repeats of the key, without exhausting the stack.
        EXPECT_NO_THROW(buildEverything(value)) << key;
    }
}
