// Listings: the root (projects and the user's own folder) and folders page by page.

#include "ProviderFixture.h"

#include "common/CommonError.h"
#include "extension/ItemEnumerator.h"

#include "fileprovider/FileProviderError.h"

#include <algorithm>
#include <future>
#include <memory>

using namespace ferrow;
using fileprovider::FileProviderError;
using fileprovider::InitialPage;
using fileprovider::ItemIdentifier;
using provider::ItemEnumerator;

class EnumerationTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        ProviderFixture::SetUp();
        m_host = startHost();
    }
    void TearDown() override
    {
        m_host.reset();
        ProviderFixture::TearDown();
    }

    std::shared_ptr<fileprovider::Enumerator> enumerator(const ItemIdentifier &container)
    {
        auto made = m_host->extension()->enumerator(container, {});
        EXPECT_TRUE(made.ok());
        return made.value();
    }

    // One page through the enumerator itself.
    std::shared_ptr<test::RecordingPageObserver> page(const ItemIdentifier &container, const fileprovider::Page &page,
                                                      std::optional<int> pageSize = std::nullopt)
    {
        auto observer = std::make_shared<test::RecordingPageObserver>(pageSize);
        enumerator(container)->enumerateItems(observer, page);
        EXPECT_TRUE(observer->wait());
        return observer;
    }

    int requests(const QString &path) { return m_service.log().count(QStringLiteral("GET"), path); }

    // A folder of its own in the user's folder with `children` files, made through the service;
    // the system knows it. Its identifier, empty when it could not be made.
    QString makeFolder(const QString &name, int children)
    {
        const QString folder = makeServiceFolder(name, QStringLiteral("01"));
        if (folder.isEmpty())
            return {};
        if (children > 0)
            fill(folder, children);
        listAll(*m_host, ItemIdentifier(QStringLiteral("01")), 1000); // the system learns the folder
        return folder;
    }

    // One page through a given enumerator, as the system calls for it.
    static std::shared_ptr<test::RecordingPageObserver> pageOf(fileprovider::Enumerator &lister, const fileprovider::Page &page)
    {
        auto observer = std::make_shared<test::RecordingPageObserver>();
        lister.enumerateItems(observer, page);
        EXPECT_TRUE(observer->wait());
        return observer;
    }

    // The offsets of the children pages of `folder` the service was asked for, in order.
    QStringList offsetsAsked(const QString &folder)
    {
        QStringList offsets;
        for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/folders/%1/children").arg(folder)))
            offsets.append(request.queryValue(QStringLiteral("offset")));
        return offsets;
    }

    std::shared_ptr<fileprovider::DomainHost> m_host;
};

TEST_F(EnumerationTest, TheRootShowsTheProjectsWithTheirRolesAndTheUsersOwnFolder)
{
    const auto items = listAll(*m_host, ItemIdentifier::rootContainer());
    // Every project of the user in the service's order, then the user's own folder.
    EXPECT_EQ(test::identifiersOf(items), m_service.projectItemsOf() << QStringLiteral("01"));
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(test::namesOf(items).mid(0, 3),
              (QStringList{QStringLiteral("Design Review"), QStringLiteral("hanako_Marketing 2024"), QStringLiteral("taro_\u793e\u5185\u8cc7\u6599")}));
    EXPECT_EQ(test::namesOf(items).last(), QStringLiteral("demo"));
    const QString bundle = common::Bundle::identifier();
    EXPECT_EQ(items[0]->decorations(), (QStringList{bundle + QStringLiteral(".projectFolder"), bundle + QStringLiteral(".projectWithOwner")}));
    EXPECT_EQ(items[1]->decorations().last(), bundle + QStringLiteral(".projectWithEditor"));
    EXPECT_EQ(items[2]->decorations().last(), bundle + QStringLiteral(".projectWithViewer"));
    EXPECT_TRUE(items.back()->decorations().isEmpty());
    EXPECT_TRUE(provider::FerrowItemCache::shared().object(QStringLiteral("300")));
    EXPECT_TRUE(provider::FerrowItemCache::shared().object(QStringLiteral("01")));

    // The projects are asked once per process; the working set lists the same.
    const auto again = listAll(*m_host, ItemIdentifier::workingSet());
    EXPECT_EQ(test::identifiersOf(again), test::identifiersOf(items));
    EXPECT_EQ(requests(QStringLiteral("/users/me/my_volumes")), 1);
    EXPECT_EQ(requests(QStringLiteral("/items/01")), 1);
}

TEST_F(EnumerationTest, APartnerHasNoOwnFolder)
{
    m_service.state().updateUser(QStringLiteral("taro"), [](QJsonObject &user) { user.insert(QStringLiteral("role"), QStringLiteral("partner")); });
    signIn(QStringLiteral("taro"));
    m_host = startHost();
    const auto items = listAll(*m_host, ItemIdentifier::rootContainer());
    EXPECT_EQ(test::identifiersOf(items), (QStringList{QStringLiteral("200"), QStringLiteral("400")}));
    EXPECT_EQ(requests(QStringLiteral("/items/01")), 0);
}

TEST_F(EnumerationTest, WhatWasStoredBeforeAFailureStays)
{
    // The own folder fails (each time it is asked again too): the next listing asks for it alone.
    constexpr int Tries = int(common::WebConnection::Retries) + 1;
    const int failing = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/01")).respondWith(500));
    log::ScopedLogCapture capture;
    const auto failed = page(ItemIdentifier::rootContainer(), InitialPage::sortedByName());
    m_service.faults().remove(failing);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(common::RailsError::status(*failed->error), 500); // as the call raised it
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] enumerateRootItems(for:startingAt:) ")));
    const auto listed = page(ItemIdentifier::rootContainer(), InitialPage::sortedByName());
    const std::size_t rootItems = m_service.projectItemsOf().size() + 1; // and the own folder
    EXPECT_EQ(listed->items.size(), rootItems);
    EXPECT_EQ(requests(QStringLiteral("/users/me/my_volumes")), 1);
    EXPECT_EQ(requests(QStringLiteral("/items/01")), Tries + 1);

    // A failed project request leaves nothing stored: the next listing starts over.
    provider::VolumeStore::shared().removeAll();
    const int refusing =
        m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me/my_volumes")).respondWith(503));
    EXPECT_TRUE(page(ItemIdentifier::rootContainer(), InitialPage::sortedByDate())->error);
    m_service.faults().remove(refusing);
    EXPECT_EQ(provider::FerrowItemCache::shared().count(), 0);
    EXPECT_TRUE(provider::VolumeStore::shared().isEmpty());
    EXPECT_EQ(page(ItemIdentifier::rootContainer(), InitialPage::sortedByDate())->items.size(), rootItems);
    EXPECT_EQ(requests(QStringLiteral("/users/me/my_volumes")), 1 + Tries + 1);
}

TEST_F(EnumerationTest, TheWorkingSetIsTheRootAndTheTrashHasNoEnumerator)
{
    const auto workingSet = std::dynamic_pointer_cast<provider::WorkingSetEnumerator>(enumerator(ItemIdentifier::workingSet()));
    ASSERT_TRUE(workingSet);
    EXPECT_EQ(workingSet->enumeratedItemIdentifier(), provider::FerrowItemIdentifier::root());
    EXPECT_FALSE(std::dynamic_pointer_cast<provider::WorkingSetEnumerator>(enumerator(ItemIdentifier(QStringLiteral("200")))));
    const auto trash = m_host->extension()->enumerator(ItemIdentifier::trashContainer(), {});
    ASSERT_FALSE(trash.ok());
    EXPECT_EQ(trash.error().code(), FileProviderError::NoSuchItem);
    EXPECT_TRUE(trash.error().userInfo().isEmpty());
}

TEST_F(EnumerationTest, FoldersArePagedUntilAPageAfterTheLastChild)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    const struct
    {
        int children;
        std::optional<int> pageSize;
        QStringList pages;
    } cases[] = {
        {450, std::nullopt, {QStringLiteral("0:200"), QStringLiteral("200:200"), QStringLiteral("400:200"), QStringLiteral("600:200")}},
        {400, 200, {QStringLiteral("0:200"), QStringLiteral("200:200"), QStringLiteral("400:200")}},
        {200, 200, {QStringLiteral("0:200")}},
        {150, std::nullopt, {QStringLiteral("0:200")}},
        {0, std::nullopt, {QStringLiteral("0:200")}},
        // A suggestion of 0 would ask for the same page for ever, one above 1000 too much at once.
        {3, 0, {QStringLiteral("0:1"), QStringLiteral("1:1"), QStringLiteral("2:1"), QStringLiteral("3:1")}},
        {5, 5000, {QStringLiteral("0:1000")}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.children);
        const QString folder = makeFolder(QStringLiteral("fill-%1").arg(++n), c.children);
        ASSERT_FALSE(folder.isEmpty());
        const auto items = listAll(*m_host, ItemIdentifier(folder), c.pageSize);
        EXPECT_EQ(int(items.size()), c.children);
        EXPECT_EQ(pagesAsked(folder), c.pages);
        if (!items.empty()) {
            EXPECT_EQ(items.front()->parentItemIdentifier(), ItemIdentifier(folder));
            EXPECT_EQ(items.front()->capabilities(), common::inheritedFolderCapabilities(common::VolumeRole::owner));
        }
    }
}

TEST_F(EnumerationTest, PagesAreOffsetsAndEveryChildGetsTheProjectsRole)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    fill(QStringLiteral("300"), 450, QStringLiteral("hanako"));
    // The demo's three children of "Marketing 2024" and the 450 made here.
    const int total = 453;
    const ItemIdentifier project(QStringLiteral("300"));
    const struct
    {
        fileprovider::Page page;
        QString offset;
    } cases[] = {{InitialPage::sortedByDate(), QStringLiteral("0")},
                 {InitialPage::sortedByName(), QStringLiteral("0")},
                 {ItemEnumerator::pageForOffset(400), QStringLiteral("400")},
                 {QByteArray::fromHex("9001"), QStringLiteral("400")}};
    for (const auto &c : cases) {
        log::ScopedLogCapture capture;
        const int before = requests(QStringLiteral("/folders/300/children"));
        const auto observer = page(project, c.page);
        // The page's own request is among those since the call began; the page an earlier
        // enumerator asked ahead (200 or 600, never a page asked here) may still arrive beside it.
        const auto asked = m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/folders/300/children"));
        QStringList offsets;
        for (size_t i = size_t(before); i < asked.size(); ++i)
            offsets.append(asked[i].queryValue(QStringLiteral("offset")));
        EXPECT_TRUE(offsets.contains(c.offset)) << offsets.join(QLatin1Char(',')).toStdString();
        ASSERT_FALSE(observer->items.empty());
        // Marketing 2024: the demo user is an editor there.
        EXPECT_EQ(std::static_pointer_cast<const provider::FerrowItem>(observer->items.front())->entry().volumeRole, common::VolumeRole::editor);
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] ✅️ Apply role")));
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] 👺 enumerateChildItems(for:startingAt:) suggestedPageSize 0")));
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] 👺 enumerateChildItems(for:startingAt:) totalCount %1, offset %2").arg(total).arg(c.offset)));
    }
    EXPECT_EQ(page(project, ItemEnumerator::pageForOffset(200))->nextPage, ItemEnumerator::pageForOffset(400));
    EXPECT_EQ(requests(QStringLiteral("/items/300")), 0);
}

TEST_F(EnumerationTest, TheNextPageIsAskedWhileThisOneIsHandedOver)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    fill(QStringLiteral("300"), 450, QStringLiteral("hanako")); // 453 children with the demo's three
    const auto lister = enumerator(ItemIdentifier(QStringLiteral("300")));
    const auto pageOf = [&lister](const fileprovider::Page &page) { return EnumerationTest::pageOf(*lister, page); };
    const auto offsetsAsked = [this] { return this->offsetsAsked(QStringLiteral("300")); };

    const auto first = pageOf(InitialPage::sortedByName());
    ASSERT_EQ(first->items.size(), 200u);
    ASSERT_TRUE(first->nextPage);
    // The second page is on its way before the system asks for it, and its answer is the page.
    ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked() == QStringList{QStringLiteral("0"), QStringLiteral("200")}; }));
    const auto second = pageOf(*first->nextPage);
    ASSERT_EQ(second->items.size(), 200u);
    EXPECT_NE(second->items.front()->itemIdentifier(), first->items.front()->itemIdentifier());
    EXPECT_EQ(second->nextPage, ItemEnumerator::pageForOffset(400));
    ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked().size() == 3; }));
    EXPECT_EQ(offsetsAsked(), (QStringList{QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("400")}));

    // Asked for another page than the one on its way, the enumerator asks for that page.
    const auto again = pageOf(*first->nextPage);
    ASSERT_EQ(again->items.size(), 200u);
    EXPECT_EQ(test::identifiersOf(again->items), test::identifiersOf(second->items));
    EXPECT_EQ(offsetsAsked().count(QStringLiteral("200")), 2);
}

// The page that makes the enumerator ask for the last page is told so as that page goes out,
// before its own items are decoded, so that a caller can act on the listing's end that early.
TEST_F(EnumerationTest, ThePageBeforeTheLastIsToldBeforeItsItemsWhenTheLastGoesOut)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    fill(QStringLiteral("300"), 450, QStringLiteral("hanako")); // 453 children: pages at 0, 200, 400 and 600
    const auto lister = enumerator(ItemIdentifier(QStringLiteral("300")));
    const auto first = pageOf(*lister, InitialPage::sortedByName());
    ASSERT_TRUE(first->nextPage);
    const auto second = pageOf(*lister, *first->nextPage);
    ASSERT_TRUE(second->nextPage);
    const auto third = pageOf(*lister, *second->nextPage);
    ASSERT_TRUE(third->nextPage);
    const auto last = pageOf(*lister, *third->nextPage);
    EXPECT_TRUE(last->items.empty());
    EXPECT_FALSE(last->nextPage);
    EXPECT_EQ(first->lastPageAskedWith, std::vector<int>{});
    EXPECT_EQ(second->lastPageAskedWith, std::vector<int>{});
    EXPECT_EQ(third->lastPageAskedWith, std::vector<int>{0});
    EXPECT_EQ(last->lastPageAskedWith, std::vector<int>{});
}

// Once the system calls for a page, the page after it goes out without waiting for the called
// page's answer; when that is the last page, the hint waits for the answer all the same, since a
// caller may then read the changes and must not miss one made before the page before was answered.
TEST_F(EnumerationTest, ThePageAfterGoesOutBeforeTheCalledOneIsAnsweredAndTheHintWaitsForIt)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    const QString folder = makeFolder(QStringLiteral("held"), 450); // pages at 0, 200, 400 and 600
    ASSERT_FALSE(folder.isEmpty());
    const QString children = QStringLiteral("/folders/%1/children").arg(folder);
    std::promise<void> gate;
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(2));
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).heldUntil(gate.get_future().share()).times(1));
    const auto lister = enumerator(ItemIdentifier(folder));
    const auto first = pageOf(*lister, InitialPage::sortedByName());
    ASSERT_TRUE(first->nextPage);
    // The page asked ahead reaches the service before the one after it, so the third to come is held.
    ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked(folder).contains(QStringLiteral("200")); }));
    const auto second = pageOf(*lister, *first->nextPage);
    ASSERT_TRUE(second->nextPage);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));

    const auto third = std::make_shared<test::RecordingPageObserver>();
    lister->enumerateItems(third, *second->nextPage);
    const bool lastWentOut = test::waitUntil([&] { return offsetsAsked(folder).contains(QStringLiteral("600")); });
    const std::vector<int> toldWhileHeld = third->lastPageAskedSoFar();
    gate.set_value();
    ASSERT_TRUE(third->wait());
    EXPECT_TRUE(lastWentOut);
    EXPECT_EQ(toldWhileHeld, std::vector<int>{});
    EXPECT_EQ(third->lastPageAskedSoFar(), std::vector<int>{0}); // told before its items
    EXPECT_EQ(third->items.size(), 50u);
    const auto last = pageOf(*lister, *third->nextPage);
    EXPECT_TRUE(last->items.empty());
    EXPECT_FALSE(last->nextPage);
}

// The host asks for the next page before it hands a page on, so that what the caller does with a
// page (the mount making its entries) runs while the pages after it are on their way; the pages
// still come to the caller one at a time and in order, and the whole listing after the last.
TEST_F(EnumerationTest, AListingGoesOnWhileThePageBeforeIsHandedOn)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    fill(QStringLiteral("300"), 450, QStringLiteral("hanako")); // 453 children with the demo's three
    const auto offsetsAsked = [this] { return this->offsetsAsked(QStringLiteral("300")); };

    std::mutex mutex;
    std::vector<QStringList> pages;
    bool overlapped = false;
    bool handingOn = false;
    bool laterPagesAskedMeanwhile = false;
    std::atomic<bool> done{false};
    std::vector<fileprovider::ItemPtr> listed;
    std::optional<Error> failure;
    m_host->list(
        ItemIdentifier(QStringLiteral("300")), std::nullopt,
        [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &error) {
            std::lock_guard lock(mutex);
            overlapped = overlapped || handingOn;
            listed = items;
            failure = error;
            done = true;
        },
        [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &) {
            {
                std::lock_guard lock(mutex);
                overlapped = overlapped || handingOn;
                handingOn = true;
                pages.push_back(test::identifiersOf(items));
            }
            // The first page is held until the page after the next one was asked for: that
            // request waits for the system's call for the second page.
            if (pages.size() == 1)
                laterPagesAskedMeanwhile = test::waitUntil([&] { return offsetsAsked().contains(QStringLiteral("400")); }, std::chrono::seconds(10));
            std::lock_guard lock(mutex);
            handingOn = false;
        });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(laterPagesAskedMeanwhile);
    EXPECT_FALSE(overlapped);
    ASSERT_FALSE(failure) << failure->debugDescription().toStdString();
    ASSERT_EQ(pages.size(), 4u); // 200, 200, 53 and the empty page after the last child
    QStringList handedOn;
    for (const QStringList &page : pages)
        handedOn += page;
    EXPECT_EQ(handedOn.size(), 453);
    EXPECT_EQ(test::identifiersOf(listed), handedOn);
    // Each page once; the page called for and the one after it may reach the service in either order.
    QStringList asked = offsetsAsked();
    std::sort(asked.begin(), asked.end(), [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); });
    EXPECT_EQ(asked, (QStringList{QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("400"), QStringLiteral("600")}));
}

// The host tells once that the page it calls for next is expected to be the last: when the count
// that came with a page says the page holds the folder's last child, with the pages come so far.
TEST_F(EnumerationTest, TheHostTellsWhenTheNextPageIsExpectedToBeTheLast)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    const struct
    {
        int children;
        std::optional<int> pageSize;
        std::vector<int> told;
    } cases[] = {
        {450, std::nullopt, {3}}, // pages at 0, 200, 400 (the last child) and 600
        {400, 200, {2}},          // 0, 200 (the last child) and 400
        {3, 1, {3}},              // 0, 1, 2 (the last child) and 3
        {150, std::nullopt, {}},  // one page
        {0, std::nullopt, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.children);
        const QString folder = makeFolder(QStringLiteral("ending-%1").arg(++n), c.children);
        ASSERT_FALSE(folder.isEmpty());
        std::mutex mutex;
        std::vector<int> told;
        std::atomic<bool> done{false};
        size_t listed = 0;
        m_host->list(
            ItemIdentifier(folder), c.pageSize,
            [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &) {
                std::lock_guard lock(mutex);
                listed = items.size();
                done = true;
            },
            nullptr,
            [&](int pagesCome) {
                std::lock_guard lock(mutex);
                told.push_back(pagesCome);
            });
        ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(int(listed), c.children);
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(EnumerationTest, ARefusedTokenOnAPageAskedAheadIsRetriedOnceTheCredentialChanged)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    const struct
    {
        const char *name;
        int refusedPage; // 1: the page at 200, asked once the first one is in; 2: the page at 400
        bool newCredential;
    } cases[] = {
        {"second page, new credential", 1, true},
        {"third page, new credential", 2, true},
        {"second page, same credential", 1, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of 450 children for each case: no request of an earlier case meets its faults.
        const QString folder = makeFolder(QStringLiteral("refused-%1").arg(++n), 450);
        ASSERT_FALSE(folder.isEmpty());
        const QString children = QStringLiteral("/folders/%1/children").arg(folder);
        // The pages before pass; the refused one is refused once.
        for (int passed = 0; passed < c.refusedPage; ++passed)
            m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(1));
        m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).respondWith(401).times(1));
        // The main program wrote a new credential, and the provider has not heard of it yet.
        if (c.newCredential) {
            DistributedNotificationCenter::setDefaultCenter(std::make_shared<test::RecordingDistributedNotificationCenter>());
            storeCredential(m_service.demoLogin());
            DistributedNotificationCenter::setDefaultCenter(m_center);
        }
        const auto lister = enumerator(ItemIdentifier(folder));
        const auto first = pageOf(*lister, InitialPage::sortedByName());
        ASSERT_EQ(first->items.size(), 200u);
        // The page asked ahead reaches the service before the system's call asks the one after
        // it, so that the faults meet the pages in order.
        ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked(folder).contains(QStringLiteral("200")); }));
        const auto second = pageOf(*lister, ItemEnumerator::pageForOffset(200));
        const QString refused = QString::number(200 * c.refusedPage);
        if (!c.newCredential) {
            // Nothing new to send it with: the refusal is the page's answer, and nothing more is
            // asked (the page after it may have gone out while the refusal was on its way).
            ASSERT_TRUE(second->error);
            EXPECT_EQ(common::RailsError::status(*second->error), 401);
            const QStringList offsets = offsetsAsked(folder);
            EXPECT_EQ(offsets.mid(0, 2), (QStringList{QStringLiteral("0"), QStringLiteral("200")}));
            EXPECT_EQ(offsets.count(QStringLiteral("200")), 1);
            EXPECT_LE(offsets.size(), 3) << offsets.join(QLatin1Char(',')).toStdString();
            continue;
        }
        ASSERT_FALSE(second->error) << second->error->debugDescription().toStdString();
        ASSERT_EQ(second->items.size(), 200u);
        // Likewise the third page before the call for it sends the fourth: on a connection of
        // its own, the fourth could reach the service first.
        ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked(folder).contains(QStringLiteral("400")); }));
        const auto third = pageOf(*lister, ItemEnumerator::pageForOffset(400));
        ASSERT_FALSE(third->error) << third->error->debugDescription().toStdString();
        EXPECT_EQ(third->items.size(), 50u);
        // The refused page was asked again; the pages beside it may have gone out meanwhile,
        // each once (the page after the last, empty, may be on its way already).
        const QStringList offsets = offsetsAsked(folder);
        for (const QString &offset : {QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("400")})
            EXPECT_EQ(offsets.count(offset), offset == refused ? 2 : 1) << offsets.join(QLatin1Char(',')).toStdString();
        // The first try went with the token the provider had, the second with the new one. (A
        // page that went out beside the refused one may still have carried the old token.)
        const auto asked = m_service.log().findAll(QStringLiteral("GET"), children);
        const QByteArray stored = "Bearer " + kvt::FerrowCredential::credentialWithIdentifier(m_service.host())->accessToken()->toUtf8();
        const qsizetype firstTry = offsets.indexOf(refused);
        const qsizetype secondTry = offsets.indexOf(refused, firstTry + 1);
        ASSERT_GT(secondTry, firstTry);
        EXPECT_NE(asked[size_t(firstTry)].header("Authorization"), stored);
        EXPECT_EQ(asked[size_t(secondTry)].header("Authorization"), stored);
    }
}

TEST_F(EnumerationTest, APageAskedAheadIsCancelledWithItsEnumerator)
{
    listAll(*m_host, ItemIdentifier::rootContainer());
    for (const bool invalidated : {true, false}) {
        SCOPED_TRACE(invalidated ? "invalidated" : "dropped");
        const QString folder = makeFolder(invalidated ? QStringLiteral("invalidated") : QStringLiteral("dropped"), 450);
        ASSERT_FALSE(folder.isEmpty());
        const QString children = QStringLiteral("/folders/%1/children").arg(folder);
        // The first page comes at once; the one asked ahead would take a minute.
        m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(1));
        const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).after(std::chrono::minutes(1)).times(1));
        auto lister = enumerator(ItemIdentifier(folder));
        ASSERT_EQ(pageOf(*lister, InitialPage::sortedByName())->items.size(), 200u);
        ASSERT_TRUE(test::waitUntil([&] { return offsetsAsked(folder).size() == 2; }));
        ASSERT_EQ(m_service.faults().appliedCount(slow), 1);

        // Nothing waits for that answer any more: the task waiting for it ends at once.
        if (invalidated)
            lister->invalidate();
        else
            lister.reset();
        ASSERT_TRUE(test::waitUntil([] { return fileprovider::Task::running() == 0; }));
        if (!invalidated)
            continue;
        // The system's next call asks for the page anew.
        const auto second = pageOf(*lister, ItemEnumerator::pageForOffset(200));
        EXPECT_EQ(second->items.size(), 200u);
        EXPECT_EQ(offsetsAsked(folder).mid(0, 3), (QStringList{QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("200")}));
    }
}

TEST_F(EnumerationTest, WithoutTheStoredFolderTheRoleIsAskedOfTheService)
{
    // The system knows the user's folder from an earlier run, but this process stored nothing.
    listAll(*m_host, ItemIdentifier::rootContainer());
    provider::VolumeStore::shared().removeAll();
    log::ScopedLogCapture capture;
    const auto observer = page(ItemIdentifier(QStringLiteral("01")), InitialPage::sortedByName());
    EXPECT_FALSE(observer->error);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] 👺 Can not apply role")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] ✅️ Apply my folder role")));
    EXPECT_EQ(requests(QStringLiteral("/items/01")), 2);
    EXPECT_EQ(std::static_pointer_cast<const provider::FerrowItem>(observer->items.front())->entry().volumeRole, common::VolumeRole::owner);
}

TEST_F(EnumerationTest, AFolderTheSystemNeverSawEndsWithItsLookupError)
{
    log::ScopedLogCapture capture;
    const auto observer = page(ItemIdentifier(QStringLiteral("201")), InitialPage::sortedByName());
    ASSERT_TRUE(observer->error);
    EXPECT_EQ(observer->error->code(), FileProviderError::NoSuchItem);
    EXPECT_EQ(observer->didEnumerateCalls, 0);
    EXPECT_EQ(requests(QStringLiteral("/folders/201/children")), 0);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] enumerateChildItems(for:startingAt:) ")));
}
