// Items, identifiers, versions, decorations and the two process-wide stores.

#include "common/Records.h"
#include "extension/FerrowItem.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/ItemFieldsDescription.h"
#include "extension/ItemVersionCoding.h"
#include "extension/VolumeStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::provider;
using common::Entry;
using common::EntryKind;
using common::VolumeRole;
using fileprovider::ContentType;
using fileprovider::ItemField;
using fileprovider::ItemIdentifier;

namespace {

Entry fileEntry(const QString &id, const QString &name, std::optional<qint64> size = 10,
                std::optional<QDateTime> modified = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC))
{
    Entry entry;
    entry.identifier = ItemIdentifier(id);
    entry.parentIdentifier = ItemIdentifier(QStringLiteral("200"));
    entry.filename = name;
    entry.kind = EntryKind::file;
    entry.size = size;
    entry.modifiedDate = modified;
    return entry;
}

const QString Bundle = QStringLiteral("com.brindlecove.ferrow.macos.fileprovider");

} // namespace

TEST(FerrowItemTest, PresentsItsEntry)
{
    const QDateTime modified(QDate(2024, 5, 1), QTime(9, 0, 0, 123), Qt::UTC);
    const FerrowItem file(fileEntry(QStringLiteral("202"), QStringLiteral("report.pdf"), 2048, modified));
    EXPECT_EQ(file.itemIdentifier(), ItemIdentifier(QStringLiteral("202")));
    EXPECT_EQ(file.parentItemIdentifier(), ItemIdentifier(QStringLiteral("200")));
    EXPECT_EQ(file.filename(), QStringLiteral("report.pdf"));
    // Nothing is told from the name.
    EXPECT_EQ(file.contentType(), ContentType::item());
    EXPECT_EQ(file.documentSize(), 2048);
    EXPECT_EQ(file.creationDate(), modified);
    EXPECT_EQ(file.contentModificationDate(), modified);
    EXPECT_EQ(int(file.fileSystemFlags()), 7);
    EXPECT_EQ(file.typeAndCreator(), fileprovider::TypeAndCreator{});
    EXPECT_TRUE(file.extendedAttributes().isEmpty());
    EXPECT_FALSE(file.childItemCount());
    EXPECT_EQ(versionContents(file.itemVersion()), modified.toMSecsSinceEpoch());
    EXPECT_EQ(file.itemVersion().contentVersion, file.itemVersion().metadataVersion);
    EXPECT_TRUE(file.decorations().isEmpty());

    Entry folder = fileEntry(QStringLiteral("201"), QStringLiteral("Meetings"), std::nullopt, std::nullopt);
    folder.kind = EntryKind::folder;
    const FerrowItem folderItem(folder);
    EXPECT_EQ(folderItem.contentType(), ContentType::folder());
    EXPECT_FALSE(folderItem.documentSize());
    EXPECT_FALSE(folderItem.creationDate());
    EXPECT_FALSE(folderItem.contentModificationDate());
    EXPECT_EQ(versionContents(folderItem.itemVersion()), 0);
    EXPECT_EQ(versionMetadata(folderItem.itemVersion()), 0);
    EXPECT_TRUE(folderItem.decorations().isEmpty());
}

TEST(FerrowItemTest, ProjectFoldersAreDecoratedWithTheirKindAndRole)
{
    const struct
    {
        VolumeRole role;
        const char *suffix;
    } cases[] = {{VolumeRole::none, ".project"},           {VolumeRole::owner, ".projectWithOwner"},
                 {VolumeRole::manager, ".projectWithManager"}, {VolumeRole::editor, ".projectWithEditor"},
                 {VolumeRole::viewer, ".projectWithViewer"}, {VolumeRole::previewer, ".projectWithPreviewer"},
                 {VolumeRole::uploader, ".projectWithUploader"}};
    for (const auto &c : cases) {
        const FerrowItem project(common::ProjectFolderEntry(ItemIdentifier(QStringLiteral("200")), QStringLiteral("P"), c.role));
        EXPECT_EQ(project.decorations(), (QStringList{Bundle + QStringLiteral(".projectFolder"), Bundle + QLatin1String(c.suffix)}))
            << c.suffix;
        EXPECT_EQ(project.parentItemIdentifier(), ItemIdentifier::rootContainer());
    }
    const FerrowItem root{common::RootEntry()};
    EXPECT_EQ(root.itemIdentifier(), ItemIdentifier::rootContainer());
    EXPECT_TRUE(root.decorations().isEmpty());
}

TEST(ItemVersionTest, IntegersTravelAsTheirLittleEndianBytes)
{
    EXPECT_EQ(dataFromInt64(1), QByteArray::fromHex("0100000000000000"));
    EXPECT_EQ(itemVersion(common::Version(1, 2)).contentVersion, QByteArray::fromHex("0100000000000000"));
    EXPECT_EQ(itemVersion(common::Version(1, 2)).metadataVersion, QByteArray::fromHex("0200000000000000"));
    EXPECT_EQ(toInt64(QByteArray::fromHex("010203")), 0x030201);
    EXPECT_EQ(toInt64(QByteArray::fromHex("0102030405060708090a")), qint64(0x0807060504030201));
    EXPECT_EQ(toInt64(QByteArray()), 0);
    EXPECT_EQ(toInt64(dataFromInt64(-5)), -5);

    const fileprovider::ItemVersion version = itemVersion(common::Version(3, 4));
    const QString description = versionDebugDescription(version);
    EXPECT_TRUE(description.startsWith(QStringLiteral("<NSFileProviderItemVersion: 0x")));
    EXPECT_TRUE(description.endsWith(QStringLiteral(" (c: 3, m: 4)>")));
}

TEST(FerrowItemIdentifierTest, MapsTheSystemsContainers)
{
    EXPECT_EQ(FerrowItemIdentifier(ItemIdentifier::rootContainer()).id(), QStringLiteral("0"));
    EXPECT_EQ(FerrowItemIdentifier(ItemIdentifier::trashContainer()).id(), QStringLiteral("X"));
    EXPECT_EQ(FerrowItemIdentifier(ItemIdentifier(QStringLiteral("01"))).id(), QStringLiteral("01"));
    EXPECT_EQ(FerrowItemIdentifier("0").systemIdentifier(), ItemIdentifier::rootContainer());
    EXPECT_EQ(FerrowItemIdentifier("X").systemIdentifier(), ItemIdentifier::trashContainer());
    EXPECT_EQ(FerrowItemIdentifier("01").systemIdentifier(), ItemIdentifier(QStringLiteral("01")));
    EXPECT_EQ(FerrowItemIdentifier(std::optional<QString>()), FerrowItemIdentifier::root());
    EXPECT_EQ(FerrowItemIdentifier::myFolder().id(), QStringLiteral("01"));
}

TEST(ItemFieldsDescriptionTest, NamesTheFieldsInBitOrder)
{
    EXPECT_EQ(describeItemFields({}), QStringLiteral("[]"));
    EXPECT_EQ(describeItemFields(ItemField::Filename | ItemField::Contents), QStringLiteral("[.contents, .filename]"));
    EXPECT_EQ(describeItemFields(ItemField::TypeAndCreator | ItemField::ParentItemIdentifier),
              QStringLiteral("[.parentItemIdentifier, .typeAndCreator]"));
    EXPECT_EQ(describeItemFields(fileprovider::ItemFields::fromInt(1u << 11 | 1u << 20)), QStringLiteral("[]"));
}

TEST(VolumeStoreTest, KeepsProjectsInOrderAndFindsThemByExactName)
{
    VolumeStore store;
    EXPECT_TRUE(store.isEmpty());
    EXPECT_FALSE(store.identifier(QStringLiteral("A")));
    const auto project = [](const char *id, const QString &name) {
        return FerrowItem::make(common::ProjectFolderEntry(ItemIdentifier(QString::fromLatin1(id)), name, VolumeRole::owner));
    };
    store.insert(ItemIdentifier(QStringLiteral("300")), project("300", QStringLiteral("Caf\u00e9")));
    store.insert(ItemIdentifier(QStringLiteral("200")), project("200", QStringLiteral("A")));
    store.insert(ItemIdentifier(QStringLiteral("300")), project("300", QStringLiteral("B")));
    EXPECT_EQ(store.items().front()->filename(), QStringLiteral("B")); // replaced in its place
    EXPECT_EQ(store.identifier(QStringLiteral("A")), ItemIdentifier(QStringLiteral("200")));
    EXPECT_FALSE(store.identifier(QStringLiteral("a")));
    store.insert(ItemIdentifier(QStringLiteral("400")), project("400", QStringLiteral("Caf\u00e9")));
    EXPECT_FALSE(store.identifier(QStringLiteral("Cafe\u0301"))); // decomposed: another name
    EXPECT_TRUE(store.remove(ItemIdentifier(QStringLiteral("200"))));
    EXPECT_FALSE(store.remove(ItemIdentifier(QStringLiteral("200"))));
    EXPECT_EQ(store.items().size(), 2u);
}

TEST(FerrowItemCacheTest, DropsTheOldestBeyondItsCapacity)
{
    FerrowItemCache cache(2);
    for (const char *id : {"1", "2", "3"})
        cache.setObject(FerrowItem::make(fileEntry(QString::fromLatin1(id), QStringLiteral("f"))), QString::fromLatin1(id));
    EXPECT_FALSE(cache.object(QStringLiteral("1")));
    EXPECT_TRUE(cache.object(QStringLiteral("3")));
    cache.removeObject(QStringLiteral("3"));
    EXPECT_FALSE(cache.object(QStringLiteral("3")));
    EXPECT_EQ(cache.count(), 1);
}

// A key stored again is the newest: the older ones go before it.
TEST(FerrowItemCacheTest, AKeyStoredAgainOutlivesOlderOnes)
{
    FerrowItemCache cache(3);
    const auto store = [&cache](const char *id, const char *name) {
        cache.setObject(FerrowItem::make(fileEntry(QString::fromLatin1(id), QString::fromLatin1(name))), QString::fromLatin1(id));
    };
    store("1", "a");
    store("2", "b");
    store("3", "c");
    store("1", "a2");
    store("4", "d");
    EXPECT_FALSE(cache.object(QStringLiteral("2")));
    ASSERT_TRUE(cache.object(QStringLiteral("1")));
    EXPECT_EQ(cache.object(QStringLiteral("1"))->filename(), QStringLiteral("a2"));
    // A removed key leaves nothing behind that would push a newer one out.
    cache.removeObject(QStringLiteral("3"));
    store("5", "e");
    for (const char *id : {"1", "4", "5"})
        EXPECT_TRUE(cache.object(QString::fromLatin1(id))) << id;
    EXPECT_EQ(cache.count(), 3);
}
