/*
 * Checks how MCSEvent and MCSEventResponse are built from JSON and turned back into text. create
 * gives nothing for a null value, but an object yields an event even when its parts are missing or
 * of the wrong kind. Nested parts such as account, target and item are each optional, so the tests
 * look at a part's presence before going further into it. A log capture counts the warnings that
 * wrong kinds cause.
 */
#include "model/MCSEvent.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject parseEvent(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(MCSEvent, ActionMappingTable)
{
    // Matching is exact and case-sensitive: "Copy" and "TRASH" are unknown, as are unlisted words
    // and empty text.
    const std::pair<const char *, MCSEventAction> cases[] = {
        {"copy", MCSEventAction::MCSEventActionCopy},
        {"create", MCSEventAction::MCSEventActionCreate},
        {"modify", MCSEventAction::MCSEventActionModify},
        {"move", MCSEventAction::MCSEventActionMove},
        {"rename", MCSEventAction::MCSEventActionRename},
        {"trash", MCSEventAction::MCSEventActionTrash},
        {"update_tags", MCSEventAction::MCSEventActionUpdateTags},
        {"update_metadata", MCSEventAction::MCSEventActionUpdateMetadata},
        {"create_property_value", MCSEventAction::MCSEventActionCreatePropertyValue},
        {"update_property_value", MCSEventAction::MCSEventActionUpdatePropertyValue},
        {"destroy_property_value", MCSEventAction::MCSEventActionDestroyPropertyValue},
        {"unknown", MCSEventAction::MCSEventActionUnknown},
        {"Copy", MCSEventAction::MCSEventActionUnknown},
        {"TRASH", MCSEventAction::MCSEventActionUnknown},
        {"delete", MCSEventAction::MCSEventActionUnknown},
        {"", MCSEventAction::MCSEventActionUnknown},
    };
    for (const auto &[text, action] : cases) {
        SCOPED_TRACE(text);
        QJsonObject json{{QStringLiteral("action"), QString::fromUtf8(text)}};
        const auto event = MCSEvent::create(json);
        // The object holds nothing but an action, so no other key is required for an event to be
        // created.
        ASSERT_TRUE(event);
        EXPECT_EQ(event->action(), action);
        // The way back is checked for known actions only. Several texts map to unknown, so
        // "delete" would return as "unknown" and not as itself.
        if (action != MCSEventAction::MCSEventActionUnknown) {
            EXPECT_EQ(MCSEventActionString(action), QString::fromUtf8(text));
        }
    }
    EXPECT_EQ(MCSEvent::create(QJsonObject{})->action(), MCSEventAction::MCSEventActionUnknown)
        << "no action at all is unknown, not copy";
    // A number is not taken as the enum's raw value; only text can name an action.
    EXPECT_EQ(MCSEvent::create(parseEvent(R"({"action": 0})"))->action(), MCSEventAction::MCSEventActionUnknown);
    EXPECT_EQ(MCSEventActionString(MCSEventAction::MCSEventActionUnknown), QStringLiteral("unknown"));
    // An enum variable can hold any number cast into it, so the text function must answer for 12
    // and 0xFFFFFFFF too.
    EXPECT_EQ(MCSEventActionString(static_cast<MCSEventAction>(12)), QStringLiteral("unknown"));
    EXPECT_EQ(MCSEventActionString(static_cast<MCSEventAction>(0xFFFFFFFFu)), QStringLiteral("unknown"));
}

TEST(MCSEvent, NestedPartsAreBuiltOnlyFromDictionaries)
{
    // One capture spans both events, so the counts below are a running total: 0 after the
    // well-formed event, 2 after the second one, which has a numeric item id and a text where
    // to_item should be an object.
    ferrow::log::ScopedLogCapture capture;
    const auto event = MCSEvent::create(parseEvent(R"({
        "access": {"app": "web"},
        "target": {"to_item": {"id": "f-2", "path": "/Design/b.txt", "project_name": "Design",
                               "scheme": "volume", "type": "file"}},
        "performed_at": "2024-03-05T09:07:00Z",
        "action_id": "act-1", "action": "move"
    })"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->access()->app(), QStringLiteral("web"));
    EXPECT_FALSE(event->account()) << "an event without account still has its target";
    ASSERT_TRUE(event->target());
    // Only to_item was sent, and item stays absent; neither stands in for the other.
    EXPECT_FALSE(event->target()->item());
    ASSERT_TRUE(event->target()->toItem());
    EXPECT_EQ(event->target()->toItem()->identifier(), QStringLiteral("f-2"));
    EXPECT_EQ(event->target()->toItem()->projectName(), QStringLiteral("Design"));
    EXPECT_EQ(event->performedAt(), QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::UTC));
    EXPECT_EQ(capture.logger().count(ferrow::log::Warning), 0);

    const auto numericItem = MCSEvent::create(parseEvent(R"({
        "account": {"enterprise_id": 1, "user": {"id": 7, "name": "Demo"}},
        "target": {"item": {"id": 42}, "to_item": "x"}
    })"));
    ASSERT_TRUE(numericItem);
    EXPECT_EQ(numericItem->account()->user()->name(), QStringLiteral("Demo"));
    // The bad id costs only the id: the item itself is still built. The text in to_item, by
    // contrast, leaves no item at all.
    ASSERT_TRUE(numericItem->target()->item());
    EXPECT_FALSE(numericItem->target()->item()->identifier()) << "an item id must be text";
    EXPECT_FALSE(numericItem->target()->toItem());
    EXPECT_EQ(capture.logger().count(ferrow::log::Warning), 2);
}

TEST(MCSEvent, PagesCopiesAndDescriptions)
{
    const auto page = MCSEventResponse::create(parseEvent(R"({"total_count": 2, "entries": [
        {"action": "rename", "action_id": "a1", "target": {"item": {"id": "i1"}}}, 5,
        {"action": "trash", "action_id": "a2"}]})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->totalCount(), MCSNumber(qint64(2)));
    ASSERT_TRUE(page->entries());
    ASSERT_EQ(page->entries()->size(), 2u) << "an element that is no object is left out";
    // The dropped 5 leaves no gap, so the third JSON element is found at index 1.
    EXPECT_EQ((*page->entries())[1].actionID(), QStringLiteral("a2"));

    // An empty list and a missing list stay distinct: the first gives entries that are present but
    // empty, the second gives none, even with a total_count of 0.
    const auto empty = MCSEventResponse::create(parseEvent(R"({"entries": []})"));
    ASSERT_TRUE(empty && empty->entries());
    EXPECT_TRUE(empty->entries()->empty());
    EXPECT_FALSE(MCSEventResponse::create(parseEvent(R"({"total_count": 0})"))->entries());
    EXPECT_FALSE(MCSEventResponse::create(QJsonValue()));
    EXPECT_FALSE(MCSEvent::create(QJsonValue::Null));

    // Refers into the page's own list, so the page must outlive it.
    const MCSEvent &first = (*page->entries())[0];
    const MCSEvent copy = first;
    EXPECT_EQ(copy.target(), first.target());
    // Equal content at a different address: a copied event has its own target and does not share
    // the original's.
    EXPECT_NE(&*copy.target(), &*first.target());

    // Only the start and end are compared, because the number after 0x is not predictable.
    EXPECT_TRUE(first.logDescription().startsWith(QStringLiteral("<MCSEvent 0x")));
    EXPECT_TRUE(first.logDescription().endsWith(QStringLiteral("action=rename; actionID=a1; }>")));
    const QString description = first.description();
    // Indentation grows by two spaces a level: action sits directly in the event, item one level
    // deeper inside target. A part that is absent, here toItem, gets no line.
    EXPECT_TRUE(description.contains(QStringLiteral("\n  action=rename; ")));
    EXPECT_TRUE(description.contains(QStringLiteral("\n    item=<MCSEventItem ")));
    EXPECT_FALSE(description.contains(QStringLiteral("toItem=")));
}
