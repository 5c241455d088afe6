/*
 * Checks how MCSComment decides equality and reads its parent and unread fields, and how
 * MCSBackendInfo reads two optional texts. Each test writes its input as JSON text, turns it into
 * an object with parse and hands that to the constructor under test. The table tests put the row's
 * name or JSON in a trace, so that a failure inside the loop points at its input.
 */
#include "model/MCSBackendInfo.h"
#include "model/MCSComment.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Malformed text gives an empty object and no error, so a typo in a literal shows up as absent
// fields.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(MCSComment, EqualityTable)
{
    const char *base = R"({"id": 1, "message": "hi", "created_at": "2024-03-05T09:07:00Z"})";
    struct Case
    {
        const char *name;
        const char *left;
        const char *right;
        bool rightHasChildren;
        bool equal;
    };
    // Equality is stricter than comparing fields: two absent messages, or two absent dates, make
    // the comments unequal, so a comment can differ from one built from the same JSON. Dates
    // compare as instants (18:07 at +09:00 is 09:07 UTC), and a missing id equals an id of 0.
    const Case cases[] = {
        {"same fields", base, base, false, true},
        {"one has replies", base, base, true, false},
        {"other identifier", base, R"({"id": 2, "message": "hi", "created_at": "2024-03-05T09:07:00Z"})", false, false},
        {"other message", base, R"({"id": 1, "message": "Hi", "created_at": "2024-03-05T09:07:00Z"})", false, false},
        {"no messages", R"({"id": 1, "created_at": "2024-03-05T09:07:00Z"})",
         R"({"id": 1, "created_at": "2024-03-05T09:07:00Z"})", false, false},
        {"no dates", R"({"id": 1, "message": "hi"})", R"({"id": 1, "message": "hi"})", false, false},
        {"same instant, other zone", base, R"({"id": 1, "message": "hi", "created_at": "2024-03-05T18:07:00+09:00"})",
         false, true},
        {"absent identifiers count as 0", R"({"id": 0, "message": "hi", "created_at": "2024-03-05T09:07:00Z"})",
         R"({"message": "hi", "created_at": "2024-03-05T09:07:00Z"})", false, true},
        {"same parent", R"({"id": 1, "message": "hi", "created_at": "2024-03-05T09:07:00Z", "parent_message": {"id": 9}})",
         R"({"id": 1, "message": "hi", "created_at": "2024-03-05T09:07:00Z", "parent_message": {"id": 9}})", false, true},
        {"reply and top-level", R"({"id": 1, "message": "hi", "created_at": "2024-03-05T09:07:00Z", "parent_message": {"id": 9}})",
         base, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MCSComment left(parse(c.left));
        const MCSComment right = MCSComment(parse(c.right)).withHasChildren(c.rightHasChildren);
        // Compared in both directions, since an equality that tests only one side's message, date
        // or replies could give different answers.
        EXPECT_EQ(left == right, c.equal);
        EXPECT_EQ(right == left, c.equal);
    }
}

TEST(MCSComment, ParentReferenceAndUnread)
{
    const MCSComment reply(parse(R"({"id": 3, "unread": 1, "parent_message": {"id": 1}, "user": {"id": 7, "login": "demo"}})"));
    EXPECT_TRUE(reply.isChild());
    EXPECT_EQ(reply.unread(), MCSNumber(qint64(1)));
    EXPECT_TRUE(reply.description().contains(QStringLiteral("unread=YES; ")));
    // An explicit null parent counts as no parent, just like a missing key.
    EXPECT_FALSE(MCSComment(parse(R"({"id": 3, "parent_message": null})")).isChild());
    EXPECT_FALSE(MCSComment(parse(R"({"id": 3})")).isChild());
}

TEST(MCSBackendInfo, AppInfoParsingTable)
{
    struct Case
    {
        const char *json;
        std::optional<QString> env;
        std::optional<QString> pusherAppID;
    };
    // A value of the wrong kind reads as absent: env 5 gives no value, not the text "5".
    const Case cases[] = {
        {R"({"env": "production", "pusher_app_id": "abc123"})", QStringLiteral("production"), QStringLiteral("abc123")},
        {R"({"env": "staging"})", QStringLiteral("staging"), std::nullopt},
        {R"({"env": 5, "pusher_app_id": null})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const MCSBackendInfo info(parse(c.json));
        EXPECT_EQ(info.env(), c.env);
        EXPECT_EQ(info.pusherAppID(), c.pusherAppID);
    }
    // A default QJsonValue is null, and a null answer must equal a default-constructed object.
    EXPECT_EQ(MCSBackendInfo(QJsonValue()), MCSBackendInfo());
    EXPECT_TRUE(MCSBackendInfo(parse(cases[0].json)).description().contains(QStringLiteral("env=production; pusherAppID=abc123; ")));
}
