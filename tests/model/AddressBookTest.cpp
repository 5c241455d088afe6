/*
 * Checks how address data read from JSON becomes the texts and rows shown to a user, and how
 * missing fields are told apart from empty ones. The tests build addresses, mail destination rows
 * and groups from short JSON literals, parsed by the two helpers below, and compare what their
 * getters answer. The address manager is a single shared object, so its test sets the cached
 * addresses itself before it filters them and empties them at the end.
 */
#include "model/MCSAddress.h"
#include "model/MCSAddressGroup.h"
#include "model/MCSAddressesManager.h"
#include "model/MCSItemMailDestinationAddress.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>

namespace {

// Malformed text gives a null document, whose object() is empty, so a typo in a literal shows up
// as missing fields and not as a parse error.
QJsonValue parseValue(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

MCSAddress address(const char *json)
{
    return MCSAddress(parseValue(json));
}

} // namespace

TEST(MCSAddress, AddressTextComposition)
{
    struct Case
    {
        const char *json;
        const char *commonPostName;
        const char *fullName;
        const char *toolTip;
    };
    // Parts that are missing or empty leave no separator behind: company and post without a
    // department give "Acme Lead" with one space. The tool tip puts email, post text and full name
    // on lines of their own, in that order, and skips the empty ones, so an address with only an
    // email has a single line.
    const Case cases[] = {
        {R"({"family_name": "Sato", "first_name": "Hana"})", "", "Sato Hana", "Sato Hana"},
        {R"({"first_name": "Hana"})", "", "Hana", "Hana"},
        {R"({"family_name": "Sato", "first_name": ""})", "", "Sato", "Sato"},
        {R"({"department": "Sales", "post": "Lead"})", "Sales Lead", "", "Sales Lead"},
        {R"({"company": "Acme", "post": "Lead"})", "Acme Lead", "", "Acme Lead"},
        {R"({"company": "Acme", "department": "Sales", "post": "Lead"})", "Acme Sales Lead", "", "Acme Sales Lead"},
        {R"({"email": "h@example.com"})", "", "", "h@example.com"},
        {R"({"email": "h@example.com", "company": "Acme", "family_name": "Sato", "first_name": "Hana"})", "Acme",
         "Sato Hana", "h@example.com\nAcme\nSato Hana"},
        {R"({"email": "", "family_name": "Sato"})", "", "Sato", "Sato"},
        {R"({})", "", "", ""},
    };
    for (const Case &c : cases) {
        // Adds the JSON to any failure below, since the three checks are the same for each case.
        SCOPED_TRACE(c.json);
        const MCSAddress entry = address(c.json);
        EXPECT_EQ(entry.commonPostName(), QString::fromUtf8(c.commonPostName));
        EXPECT_EQ(entry.fullName(), QString::fromUtf8(c.fullName));
        EXPECT_EQ(entry.toolTipString(), QString::fromUtf8(c.toolTip));
    }
}

TEST(MCSAddress, EntriesAndDescription)
{
    EXPECT_TRUE(MCSAddress::addressesWithEntries(std::nullopt).empty());
    EXPECT_TRUE(MCSAddress::addressesWithEntries(QJsonArray()).empty());
    const auto entries = MCSAddress::addressesWithEntries(
        parseValue(R"([{"id": 1, "email": "a@example.com"}, {"id": 2, "family_name": "B"}])").toArray());
    // Stops here on a wrong count, because the lines below index into the entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].identifier(), MCSNumber(qint64(2)));
    // The description writes an absent field as (null) and does not leave it out.
    EXPECT_TRUE(entries[0].description().contains(QStringLiteral("identifier=1; company=(null); ")));
}

TEST(MCSItemMailDestinationAddress, RowFromAddressAndItsCopy)
{
    const MCSAddress entry = address(R"({"id": 9, "department": "Sales", "email": "x@example.com",
                                         "family_name": "Sato", "created_at": "2024-01-01T00:00:00Z"})");
    // A row built from an address takes over its contact fields but not its id or creation time,
    // and starts with the language "ja".
    MCSItemMailDestinationAddress row(entry);
    EXPECT_EQ(row.lang(), QStringLiteral("ja"));
    EXPECT_FALSE(row.company()) << "a field the address lacks is absent, not empty";
    EXPECT_EQ(row.department(), QStringLiteral("Sales"));
    EXPECT_EQ(row.email(), QStringLiteral("x@example.com"));
    EXPECT_FALSE(row.identifier());
    EXPECT_FALSE(row.createdAt());
    EXPECT_FALSE(row.downloadLimit());
    EXPECT_EQ(row.fullName(), QStringLiteral("Sato"));

    // Zero is a set limit, different from the absent one checked above, and has to survive the
    // copy as zero.
    row.setDownloadLimit(MCSNumber(qint64(0)));
    row.setLang(QStringLiteral("en"));
    row.setLinkIdentifier(QStringLiteral("link-1"));
    // The copy keeps the limit, the language and the contact fields, but drops the link identifier
    // set just before.
    const MCSItemMailDestinationAddress copy = row.copy();
    EXPECT_EQ(copy.downloadLimit(), MCSNumber(qint64(0)));
    EXPECT_EQ(copy.lang(), QStringLiteral("en"));
    EXPECT_EQ(copy.department(), QStringLiteral("Sales"));
    EXPECT_FALSE(copy.linkIdentifier());
    EXPECT_FALSE(copy.identifier());

    const MCSItemMailDestinationAddress link;
    EXPECT_FALSE(link.lang()) << "a plain row has no language either";
    EXPECT_TRUE(row.description().contains(QStringLiteral("downloadLimit=0; ")));
}

// A group answers the getters of an address: its name as the family name, its member count as the
// first name. The count comes from member_count and not from the list, as "12" with a single
// address shows; the second group has no member_count and so no first name.
TEST(MCSAddressGroup, GroupsAnswerAddressDisplayTexts)
{
    const auto groups = MCSAddressGroup::addressGroupsWithEntries(parseValue(R"([
        {"id": 3, "account_id": 1, "name": "Partners", "member_count": 12,
         "addresses": [{"id": 1, "email": "p@example.com"}]},
        {"id": 4, "name": "Empty", "addresses": []}
    ])").toArray());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].familyName(), QStringLiteral("Partners"));
    EXPECT_EQ(groups[0].firstName(), QStringLiteral("12"));
    EXPECT_FALSE(groups[0].email());
    EXPECT_FALSE(groups[0].commonPostName());
    ASSERT_EQ(groups[0].addresses().size(), 1u);
    EXPECT_EQ(groups[0].addresses()[0].email(), QStringLiteral("p@example.com"));
    EXPECT_TRUE(groups[1].addresses().empty());
    EXPECT_FALSE(groups[1].firstName());
    EXPECT_TRUE(MCSAddressGroup::addressGroupsWithEntries(QJsonArray()).empty());
    // A null JSON value gives a group equal to a default one.
    EXPECT_EQ(MCSAddressGroup(QJsonValue()), MCSAddressGroup());
}

TEST(MCSAddressesManager, EmailFilteredAddresses)
{
    MCSAddressesManager *manager = MCSAddressesManager::sharedManager();
    EXPECT_EQ(manager, MCSAddressesManager::sharedManager());
    // Other tests in the same process share this manager, so the cache is emptied before the first
    // check.
    manager->setAddresses({});
    EXPECT_FALSE(manager->emailFilteredAddresses()) << "none while the cache is empty";

    // With addresses cached but none with an email, the answer is an empty list, not an absent
    // one. A missing email and an empty one both count as none.
    manager->setAddresses({address(R"({"family_name": "A"})"), address(R"({"email": ""})")});
    ASSERT_TRUE(manager->emailFilteredAddresses());
    EXPECT_TRUE(manager->emailFilteredAddresses()->empty());

    // The filter keeps the order of the cache: of ids 1, 2 and 3, the second has no email, which
    // leaves 1 and 3.
    manager->setAddresses({address(R"({"id": 1, "email": "a@example.com"})"), address(R"({"id": 2})"),
                           address(R"({"id": 3, "email": "c@example.com"})")});
    const auto filtered = manager->emailFilteredAddresses();
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->size(), 2u);
    EXPECT_EQ((*filtered)[0].identifier(), MCSNumber(qint64(1)));
    EXPECT_EQ((*filtered)[1].identifier(), MCSNumber(qint64(3)));
    // Leaves no addresses behind for later users of the shared manager.
    manager->setAddresses({});
}
