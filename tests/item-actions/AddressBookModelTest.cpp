// The address book without windows against the local service: what it asks and in which order,
// its cache, the filter, the selection, and the desktop's contacts.

#include "ItemActionsTestSupport.h"

#include "item-actions/viewmodel/AddressBookModel.h"
#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "model/MCSAddressesManager.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"

#include "core/Log.h"

using namespace ferrow;
using namespace ferrow::test;

namespace {

class AddressBookModelTest : public ItemActionsFixture
{
protected:
    void loaded(AddressBookModel &model)
    {
        ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && model.isPaneVisible(); }));
    }
    QStringList requestPaths()
    {
        QStringList paths;
        for (const auto &request : devService().log().entries())
            paths << request.path;
        return paths;
    }
    static QStringList emails(const std::vector<MCSAddress> &addresses)
    {
        QStringList emails;
        for (const MCSAddress &address : addresses)
            emails << address.email().value_or(QStringLiteral("(none)"));
        return emails;
    }
};

TEST_F(AddressBookModelTest, AsksForEntriesAndGroupsFirstAndForUsersOnReload)
{
    AddressBookModel model(m_services);
    EXPECT_FALSE(model.isPaneVisible());
    model.reloadContent();
    EXPECT_TRUE(model.isLoading());
    loaded(model);
    EXPECT_EQ(requestPaths(), (QStringList{QStringLiteral("/addresses"), QStringLiteral("/address_groups")}));
    // The entry without an e-mail address does not show.
    EXPECT_EQ(emails(model.addresses()),
              (QStringList{QStringLiteral("client@example.net"), QStringLiteral("hanako@example.com"), QStringLiteral("print@example.org")}));
    EXPECT_EQ(MCSAddressesManager::sharedManager()->addressGroups().size(), 3u);

    devService().log().clear();
    model.reload();
    loaded(model);
    EXPECT_EQ(requestPaths(), (QStringList{QStringLiteral("/addresses"), QStringLiteral("/address_groups"),
                                           QStringLiteral("/users/obfuscated_index")}));
    EXPECT_EQ(MCSUsersManager::sharedManager()->users().size(), 3u);
    model.selectSource(AddressBookModel::Users);
    EXPECT_TRUE(emails(model.addresses()).contains(QStringLiteral("taro@example.com")));
}

// The cache outlives the sheet: the next one asks nothing and shows every cached entry until a
// source is chosen again.
TEST_F(AddressBookModelTest, ANewSheetUsesTheCache)
{
    {
        AddressBookModel first(m_services);
        first.reloadContent();
        loaded(first);
    }
    devService().log().clear();
    AddressBookModel model(m_services);
    model.reloadContent();
    EXPECT_TRUE(model.isPaneVisible());
    EXPECT_EQ(devService().log().size(), 0);
    EXPECT_EQ(model.addresses().size(), 4u);
    model.selectSource(AddressBookModel::AddressBookEntries);
    EXPECT_EQ(model.addresses().size(), 3u);
}

TEST_F(AddressBookModelTest, TheFilterTakesTheTextLiterallyIgnoringCase)
{
    AddressBookModel model(m_services);
    model.reloadContent();
    loaded(model);
    const std::pair<const char *, QStringList> cases[] = {
        {"purch", {QStringLiteral("client@example.net")}},              // department only
        {"EXAMPLE.ORG", {QStringLiteral("print@example.org")}},         // e-mail
        {"花子", {QStringLiteral("hanako@example.com")}},                 // first name
        {"print & co", {QStringLiteral("print@example.org")}},          // company
        {"manager", {QStringLiteral("client@example.net")}},            // post
        {"ex.*", {}},                                                   // not a pattern
        {"", {QStringLiteral("client@example.net"), QStringLiteral("hanako@example.com"), QStringLiteral("print@example.org")}},
    };
    for (const auto &[text, expected] : cases) {
        model.setFilterText(QString::fromUtf8(text));
        EXPECT_EQ(emails(model.addresses()), expected) << text;
    }
    model.setFilterText(QStringLiteral("VEN"));
    model.selectSource(AddressBookModel::Groups);
    ASSERT_EQ(model.addressGroups().size(), 1u);
    EXPECT_EQ(model.addressGroups().front().name(), QStringLiteral("Venues"));
}

// Two groups give their addresses one after the other; the recipients take the ones that have
// an e-mail address.
TEST_F(AddressBookModelTest, ChosenGroupsGiveTheirAddressesInTurn)
{
    AddressBookModel model(m_services);
    model.reloadContent();
    loaded(model);
    model.selectSource(AddressBookModel::Groups);
    ASSERT_EQ(model.addressGroups().size(), 3u); // Suppliers, Colleagues, Venues
    const std::vector<MCSAddress> chosen = model.selectedAddresses({2, 0});
    EXPECT_EQ(emails(chosen), (QStringList{QStringLiteral("(none)"), QStringLiteral("print@example.org"),
                                           QStringLiteral("client@example.net"), QStringLiteral("print@example.org")}));
    ItemMailDestinationsModel recipients;
    EXPECT_EQ(recipients.addAddresses(chosen), 3);
    EXPECT_TRUE(model.selectedAddresses({}).empty());

    model.selectSource(AddressBookModel::AddressBookEntries);
    model.setFilterText(QStringLiteral("hanako"));
    EXPECT_EQ(emails(model.selectedAddresses({0})), QStringList{QStringLiteral("hanako@example.com")});
}

TEST_F(AddressBookModelTest, AFailedRequestEndsTheLoad)
{
    const QJsonObject deviceRefusal{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("status"), 401},
                                    {QStringLiteral("code"), kvt::FerrowErrorCodeThisDeviceDoesNotPermittedByAdmin},
                                    {QStringLiteral("message"), QStringLiteral("This device is not permitted.")}};
    for (const bool deviceError : {false, true}) {
        SCOPED_TRACE(deviceError ? "device not permitted" : "service unavailable");
        MCSAddressesManager::sharedManager()->clear();
        devService().log().clear();
        auto fault = dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/address_groups")).times(1);
        devService().faults().add(deviceError ? fault.respondWithJson(401, deviceRefusal) : fault.respondWith(503));
        AddressBookModel model(m_services);
        QStringList failures;
        QObject::connect(&model, &AddressBookModel::loadFailed, &model, [&](const QString &text) { failures << text; });
        log::ScopedLogCapture capture;
        model.reload();
        loaded(model);
        EXPECT_EQ(requestPaths(), (QStringList{QStringLiteral("/addresses"), QStringLiteral("/address_groups")}));
        EXPECT_EQ(failures.size(), deviceError ? 0 : 1);
        EXPECT_EQ(capture.logger().contains(QStringLiteral("[MCSAddressBookWindowController] DeviceAuthorizationError.")), deviceError);
        EXPECT_EQ(model.addresses().size(), 3u); // what came before the failure stays
    }
}

TEST_F(AddressBookModelTest, TheDesktopsContactsOneRowPerAddress)
{
    AddressBookModel none(m_services);
    none.loadSystemContacts();
    ASSERT_TRUE(waitUntil([&] { return none.contactsState() == AddressBookModel::ContactsState::unavailable; }));
    EXPECT_EQ(none.selectedContactAddresses({0}), std::nullopt);

    m_services.systemContacts = std::make_shared<MemorySystemContacts>(std::vector<SystemContact>{
        {QStringLiteral("Mika Tanaka"), {QStringLiteral("mika@example.jp"), QStringLiteral("mika.home@example.jp")}},
        {QString(), {QStringLiteral("anon@example.org")}}});
    AddressBookModel model(m_services);
    model.loadSystemContacts();
    model.loadSystemContacts(); // read once
    ASSERT_TRUE(waitUntil([&] { return model.contactsState() == AddressBookModel::ContactsState::loaded; }));
    EXPECT_EQ(std::static_pointer_cast<MemorySystemContacts>(m_services.systemContacts)->fetches(), 1);
    ASSERT_EQ(model.contactRows().size(), 3u);
    EXPECT_EQ(model.contactRows()[1].email, QStringLiteral("mika.home@example.jp"));
    const auto picked = model.selectedContactAddresses({1, 2});
    ASSERT_TRUE(picked.has_value());
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ(picked->front(), MCSAddress(QJsonObject{{QStringLiteral("email"), QStringLiteral("mika.home@example.jp")}}));
    EXPECT_EQ(model.selectedContactAddresses({}), std::nullopt);
}

} // namespace
