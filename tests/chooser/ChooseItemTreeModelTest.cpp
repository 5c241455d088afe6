/*
 * Checks the folder tree from which an item is chosen for a transfer. The model gets a manual
 * clock and a fetch function from the fixture, so tests decide when the delay ends while the
 * listings come from a local test service. Expanding a folder arms a delayed pass, the pass
 * requests the listing, and the answer either replaces the loading row or folds the folder up
 * again. Other tests call the static filter and button rules directly, without any request.
 */
#include "chooser/ChooseItemTreeModel.h"

#include "EndpointClientFixture.h"

#include "testing/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;
using ferrow::ChooseItemTreeModel;
using ferrow::TransferBehavior;
using ferrow::dev::Fault;

namespace ferrow::test {
namespace {

class ChooseItemTreeModelTest : public EndpointClientFixture
{
protected:
    // The fetch function counts a request when the model asks for one, and an answer just before
    // handing it to the model. Counting here, outside the model, means that an answer the model
    // drops is still counted, so a test can wait for it. Failures count as answers too.
    ChooseItemTreeModelTest()
        : m_model(m_clock, [this](const QString &folderID, auto success, auto failure) {
            ++m_requests;
            m_client.folderNodesWithID(
                folderID,
                [this, success](const QJsonValue &answer) {
                    ++m_answers;
                    success(answer);
                },
                [this, failure](const Error &error) {
                    ++m_answers;
                    failure(error);
                });
        })
    {
    }

    // Lists direct children in row order. A loading row would be included, so a folder not yet
    // fetched does not give an empty list.
    QStringList titles(const QModelIndex &parent) const
    {
        QStringList result;
        for (int row = 0; row < m_model.rowCount(parent); ++row)
            result << m_model.index(row, 0, parent).data().toString();
        return result;
    }

    // A folder not yet fetched has exactly one child, the loading row. The row count is checked as
    // well, because a loading row left beside real children would be an error.
    bool isUnfetched(const QModelIndex &index) const
    {
        return m_model.rowCount(index) == 1 && m_model.index(0, 0, index).data(ChooseItemTreeModel::IsLoadingRole).toBool();
    }

    // Expands the folder, lets the second pass and waits for the service's answer.
    bool expand(const QString &ID)
    {
        // Remembered first, so that answers from earlier expansions do not end the wait. The
        // result is false if no new answer arrives, for example when the folder's children are
        // already known and nothing is requested.
        const int before = m_answers;
        m_model.willExpand(m_model.indexOfID(ID));
        m_clock->advance(ChooseItemTreeModel::FetchDelay);
        return waitUntil([&] { return m_answers > before; });
    }

    // The clock must be declared before the model, because members are initialised in the order of
    // declaration and the model's constructor takes the clock.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    int m_requests = 0;
    int m_answers = 0;
    ChooseItemTreeModel m_model;
};

TEST_F(ChooseItemTreeModelTest, StartsWithBothRootsOverLoadingRows)
{
    ASSERT_EQ(m_model.rowCount(), 2);
    EXPECT_EQ(m_model.index(0, 0).data(ChooseItemTreeModel::NodeIDRole).toString(), QStringLiteral("01"));
    EXPECT_EQ(m_model.index(1, 0).data(ChooseItemTreeModel::NodeIDRole).toString(), QStringLiteral("02"));
    EXPECT_TRUE(isUnfetched(m_model.index(0, 0)));
    EXPECT_TRUE(isUnfetched(m_model.index(1, 0)));
}

TEST_F(ChooseItemTreeModelTest, FetchesOneSecondAfterExpandingByInsertingRows)
{
    // Resets are counted because a model reset makes a tree view forget which folders are open.
    // Children must therefore arrive as inserted rows.
    int resets = 0, inserted = 0;
    QObject::connect(&m_model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&m_model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    const QModelIndex projects = m_model.indexOfID(QStringLiteral("02"));
    m_model.willExpand(projects);
    m_model.willExpand(projects); // a folder on its way is not fetched twice
    // One millisecond short of the delay nothing may be requested. The next step completes the
    // 1000 ms and triggers the single fetch.
    m_clock->advance(999ms);
    EXPECT_EQ(m_requests, 0);
    m_clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return m_answers == 1; }));
    EXPECT_EQ(m_requests, 1);
    EXPECT_EQ(resets, 0);
    // All four children arrive in one insertion.
    EXPECT_EQ(inserted, 1);
    // The index is looked up again, since a QModelIndex is not meant to be kept across changes to
    // the model.
    EXPECT_EQ(titles(m_model.indexOfID(QStringLiteral("02"))), (QStringList{"Design Review", "Marketing 2024", "社内資料", "Project-X"}));
    // A folder that has just been listed starts over a loading row of its own.
    EXPECT_TRUE(isUnfetched(m_model.indexOfID(QStringLiteral("200"))));

    // Known children are not fetched again.
    m_model.willExpand(m_model.indexOfID(QStringLiteral("02")));
    m_clock->advance(2s);
    EXPECT_EQ(m_requests, 1);
}

TEST_F(ChooseItemTreeModelTest, UploadTreeHoldsNoFiles)
{
    const struct {
        TransferBehavior behavior;
        QStringList titles;
    } cases[] = {
        {TransferBehavior::download, {"Meetings", "teaser.mp4"}},
        {TransferBehavior::upload, {"Meetings"}},
    };
    for (const auto &c : cases) {
        // The behavior is set before the reset, so that the listings fetched afterwards are
        // filtered for the new direction.
        m_model.setBehavior(c.behavior);
        m_model.reset();
        // Folder 200 is known once 02 has been listed, so the two have to be expanded in this
        // order.
        ASSERT_TRUE(expand(QStringLiteral("02")));
        ASSERT_TRUE(expand(QStringLiteral("200")));
        QStringList shown = titles(m_model.indexOfID(QStringLiteral("200")));
        // Sorted because this test is about which titles appear, not about their order.
        shown.sort();
        EXPECT_EQ(shown, c.titles) << int(c.behavior);
        // A file keeps a loading row but shows no disclosure triangle.
        const QModelIndex teaser = m_model.indexOfID(QStringLiteral("203"));
        // The file is missing from the upload tree, where its index is invalid and there is
        // nothing to check.
        if (teaser.isValid()) {
            EXPECT_FALSE(m_model.hasChildren(teaser));
        }
        EXPECT_TRUE(m_model.hasChildren(m_model.indexOfID(QStringLiteral("201"))));
    }
}

TEST_F(ChooseItemTreeModelTest, FiltersByDirectionAndPermissions)
{
    // Leaves out my_permissions altogether when none are given, which is not the same as
    // permissions that are false.
    const auto node = [](const char *id, const char *type, std::optional<QJsonObject> permissions) {
        QJsonObject entry{{"id", id}, {"name", id}, {"type", type}};
        if (permissions)
            entry.insert("my_permissions", *permissions);
        return entry;
    };
    const QJsonObject both{{"can_upload", true}, {"can_download", true}};
    const QJsonObject downloadOnly{{"can_upload", false}, {"can_download", true}};
    const QJsonObject uploadOnly{{"can_upload", true}, {"can_download", false}};
    const QJsonArray listing{node("file", "file", both),          node("folder", "folder", both),
                             node("bare", "folder", std::nullopt), node("bareFile", "file", std::nullopt),
                             node("readOnly", "folder", downloadOnly), node("dropBox", "folder", uploadOnly)};
    // A node is dropped if it explicitly denies the direction: dropBox for a download, readOnly
    // for an upload. Without permissions, as with bare, it is kept. Files are dropped from an
    // upload whatever they permit. The kept nodes stay in the order of the listing.
    const struct {
        TransferBehavior behavior;
        QStringList kept;
    } cases[] = {
        {TransferBehavior::download, {"file", "folder", "bare", "bareFile", "readOnly"}},
        {TransferBehavior::upload, {"folder", "bare", "dropBox"}},
    };
    for (const auto &c : cases) {
        const auto nodes = ChooseItemTreeModel::filteredNodes(c.behavior, listing);
        ASSERT_TRUE(nodes);
        QStringList kept;
        for (const MCSNode &n : *nodes)
            kept << n.identifier().value_or(QString());
        EXPECT_EQ(kept, c.kept) << int(c.behavior);
    }
    // A bad answer gives no value rather than an empty list, so the caller can tell failure from
    // an empty folder. One entry that is not an object is enough to refuse the whole listing, even
    // next to a valid node.
    for (const QJsonValue &answer : {QJsonValue(QJsonArray{1, "x"}), QJsonValue(QJsonObject{}),
                                     QJsonValue(QJsonArray{node("a", "folder", both), 2})})
        EXPECT_FALSE(ChooseItemTreeModel::filteredNodes(TransferBehavior::download, answer));
}

TEST_F(ChooseItemTreeModelTest, TransferButtonNeedsARealNode)
{
    ChooseItemTreeModel::Node myFolder{QStringLiteral("01")}, projects{QStringLiteral("02")},
        item{QStringLiteral("202")}, loading{QStringLiteral("x")};
    // Marked as loading, since the identifier alone would let it pass for a real item.
    loading.isLoading = true;
    // With nothing selected, on a loading row, or on the root 02, neither direction is possible.
    // The root 01 takes uploads but cannot be downloaded as a whole, and an ordinary item allows
    // both.
    const struct {
        const ChooseItemTreeModel::Node *node;
        bool upload, download;
    } cases[] = {
        {nullptr, false, false}, {&loading, false, false}, {&projects, false, false},
        {&myFolder, true, false}, {&item, true, true},
    };
    for (const auto &c : cases) {
        const QString name = c.node ? c.node->ID : QStringLiteral("none");
        EXPECT_EQ(ChooseItemTreeModel::canTransfer(TransferBehavior::upload, c.node), c.upload) << name.toStdString();
        EXPECT_EQ(ChooseItemTreeModel::canTransfer(TransferBehavior::download, c.node), c.download)
            << name.toStdString();
    }
}

TEST_F(ChooseItemTreeModelTest, FailedOrEmptyListingsFoldTheFolderUp)
{
    // The first answer has status 200 but its entries are not objects, which counts as a failure
    // just like a 500. An empty listing folds the folder up without reporting a failure. Each
    // fault is used once, so expanding again reaches the real listing.
    const struct {
        const char *name;
        Fault fault;
        bool failure;
    } cases[] = {
        {"not objects", Fault::on("GET", "/folders/02/nodes").respondWith(200, "[1, \"x\"]").times(1), true},
        {"server error", Fault::on("GET", "/folders/02/nodes").respondWith(500).times(1), true},
        {"empty", Fault::on("GET", "/folders/02/nodes").respondWith(200, "[]").times(1), false},
    };
    for (const auto &c : cases) {
        // Forgets the listing the previous case ended with. Otherwise the children of 02 would be
        // known and expanding would request nothing.
        m_model.reset();
        QList<QModelIndex> collapses;
        int failures = 0;
        // Receiver of both connections. It is destroyed at the end of the loop pass, which
        // disconnects the lambdas before the local variables they refer to are gone.
        QObject context;
        QObject::connect(&m_model, &ChooseItemTreeModel::collapseRequested, &context,
                         [&](const QModelIndex &index) { collapses << index; });
        QObject::connect(&m_model, &ChooseItemTreeModel::fetchFailed, &context, [&] { ++failures; });
        m_service.faults().add(c.fault);
        ASSERT_TRUE(expand(QStringLiteral("02"))) << c.name;
        // Must stop the test on failure, because first() below needs a list that is not empty.
        ASSERT_EQ(collapses.count(), 1) << c.name;
        EXPECT_EQ(collapses.first(), m_model.indexOfID(QStringLiteral("02"))) << c.name;
        EXPECT_EQ(failures, c.failure ? 1 : 0) << c.name;
        // The loading row has to be back, since it is what makes the folder expandable for another
        // attempt.
        EXPECT_TRUE(isUnfetched(m_model.indexOfID(QStringLiteral("02")))) << c.name;
        // Expanding again asks again.
        ASSERT_TRUE(expand(QStringLiteral("02"))) << c.name;
        EXPECT_FALSE(isUnfetched(m_model.indexOfID(QStringLiteral("02")))) << c.name;
        EXPECT_TRUE(titles(m_model.indexOfID(QStringLiteral("02"))).contains(QStringLiteral("Design Review"))) << c.name;
    }
}

TEST_F(ChooseItemTreeModelTest, AnswerForAnEarlierShowingIsDropped)
{
    // Holds the answer back long enough for the reset below to come first.
    m_service.faults().add(Fault::on("GET", "/folders/02/nodes").after(300ms).times(1));
    m_model.setBehavior(TransferBehavior::download);
    m_model.willExpand(m_model.indexOfID(QStringLiteral("02")));
    m_clock->advance(ChooseItemTreeModel::FetchDelay);
    ASSERT_EQ(m_requests, 1);

    // Reopened for an upload while the download tree's listing is on its way.
    int inserted = 0;
    // The reset itself does not count here, as it is signalled by modelReset and not by
    // rowsInserted.
    QObject::connect(&m_model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    m_model.setBehavior(TransferBehavior::upload);
    m_model.reset();
    // The fixture counts the answer even though the model ignores it, so there is something to
    // wait on.
    ASSERT_TRUE(waitUntil([&] { return m_answers == 1; }));
    // Runs events that are still queued, so that a late insertion would show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(inserted, 0);
    EXPECT_TRUE(isUnfetched(m_model.indexOfID(QStringLiteral("02"))));

    // A pass armed before the reset never fetches either.
    m_model.willExpand(m_model.indexOfID(QStringLiteral("01")));
    m_model.reset();
    // Two seconds is well past the delay, so a pass that survived the reset would have raised the
    // count to 2.
    m_clock->advance(2s);
    EXPECT_EQ(m_requests, 1);
}

} // namespace
} // namespace ferrow::test
