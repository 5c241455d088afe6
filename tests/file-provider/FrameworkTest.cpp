// The provider framework's own parts: progress, tasks, single answers, the domain registry and
// the system's record of items.

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Manager.h"
#include "fileprovider/Once.h"
#include "fileprovider/Progress.h"
#include "fileprovider/Task.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <future>

using namespace ferrow;
using namespace ferrow::fileprovider;

namespace {

// The smallest Item that the registry test can record. The id and the parent are what that test
// reads back; the name repeats the id and the version is empty.
class SimpleItem : public Item
{
public:
    SimpleItem(QString id, QString parent)
        : m_id(std::move(id))
        , m_parent(std::move(parent))
    {
    }
    ItemIdentifier itemIdentifier() const override { return ItemIdentifier(m_id); }
    ItemIdentifier parentItemIdentifier() const override
    {
        // The word "root" stands for the root container, so that a tree can be written with plain
        // strings. Another parent string is used as an identifier unchanged.
        return m_parent == QLatin1String("root") ? ItemIdentifier::rootContainer() : ItemIdentifier(m_parent);
    }
    QString filename() const override { return m_id; }
    ContentType contentType() const override { return ContentType::folder(); }
    ItemVersion itemVersion() const override { return {}; }

private:
    QString m_id;
    QString m_parent;
};

} // namespace

// The registry is the user's, kept on disk as the system keeps it: each case starts without a
// domain another case registered.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // remove() answers an optional error, so a false value means that the domain is gone. A
        // failed assertion here also keeps the test body from running on a registry that is not
        // empty.
        for (const Domain &domain : Manager::domains())
            ASSERT_FALSE(Manager::remove(domain)) << domain.identifier.toStdString();
    }
};

TEST(ProgressTest, CancellingAParentCancelsItsChildrenAndRunsEachHandlerOnce)
{
    auto parent = Progress::make(100);
    auto child = Progress::make(10);
    auto grandchild = Progress::make(1);
    // The tree has three levels, so the cancellation has to travel through the child to reach the
    // grandchild, which the parent does not hold directly.
    parent->addChild(child, 50);
    child->addChild(grandchild, 10);
    int parentHandler = 0;
    int childHandler = 0;
    int replaced = 0;
    parent->setCancellationHandler([&replaced] { ++replaced; });
    parent->setCancellationHandler([&parentHandler] { ++parentHandler; }); // one handler: this one
    child->setCancellationHandler([&childHandler] { ++childHandler; });

    parent->cancel();
    // The second cancel must change nothing: the handler counts below stay at 1.
    parent->cancel();

    EXPECT_TRUE(child->isCancelled());
    EXPECT_TRUE(grandchild->isCancelled());
    EXPECT_EQ(parentHandler, 1);
    EXPECT_EQ(childHandler, 1);
    EXPECT_EQ(replaced, 0);

    // Late arrivals: a child added now is cancelled at once, a handler set now runs at once.
    auto late = Progress::make();
    parent->addChild(late, 1);
    EXPECT_TRUE(late->isCancelled());
    int lateHandler = 0;
    parent->setCancellationHandler([&lateHandler] { ++lateHandler; });
    EXPECT_EQ(lateHandler, 1);
}

TEST(ProgressTest, FractionCountsChildrenByTheirShare)
{
    auto parent = Progress::make(100);
    auto child = Progress::make(10);
    parent->addChild(child, 50);
    parent->setCompletedUnitCount(25);
    child->setCompletedUnitCount(5);
    // The parent did 25 units itself. The child is at 5 of 10, half of its 50-unit share, which
    // adds 25 more: 50 of 100 gives 0.5.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    EXPECT_FALSE(parent->isFinished());
    EXPECT_DOUBLE_EQ(Progress::make()->fractionCompleted(), 0.0);
}

TEST(TaskTest, CancellationRunsTheHooksOfTheRunningTaskAndLetsItEnd)
{
    // The task body runs beside the test's thread, so the flags that both sides touch are atomic.
    std::atomic<bool> hooked{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> released{false};
    const auto task = Task::run([&] {
        const auto current = Task::current();
        // The returned hook has to be kept in a variable: the registration lasts as long as this
        // object, as the dropped hook further down shows.
        CancellationHook hook = current->onCancel([&released] { released = true; });
        hooked = true;
        // Nothing but the hook sets this flag. If cancel() did not run it, the loop would go on
        // and the wait for the task below would fail.
        while (!released)
            QThread::msleep(1);
        sawCancel = Task::currentIsCancelled();
    });
    // Cancelling before the hook is registered would test the late case instead, so the test first
    // waits for the body to report it.
    ASSERT_TRUE(test::waitUntil([&] { return hooked.load(); }));
    task->cancel();
    ASSERT_TRUE(task->waitForFinished(ferrow::test::scaled(std::chrono::seconds(10))));
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(task->isCancelled());
    // The test's own thread runs no task, so there is no current one here.
    EXPECT_FALSE(Task::current());

    // A hook set on a cancelled task runs at once; a released hook never runs.
    int late = 0;
    CancellationHook immediate = task->onCancel([&late] { ++late; });
    EXPECT_EQ(late, 1);
    const auto other = Task::run([] {});
    ASSERT_TRUE(other->waitForFinished(ferrow::test::scaled(std::chrono::seconds(10))));
    {
        // The hook is released at the end of this block, before the cancel, so the counter stays
        // at the 1 that the immediate hook left.
        CancellationHook dropped = other->onCancel([&late] { ++late; });
    }
    other->cancel();
    EXPECT_EQ(late, 1);
}

// The program's end waits for the tasks before the process's shared state goes: a task counts as
// running until what its body held (an extension, say, whose end uses that state) is gone too.
TEST(TaskTest, CountsAsRunningUntilWhatItsBodyHeldIsGone)
{
    // The count of running tasks is shared by the whole process. It has to start at zero, or the
    // check for exactly 1 below would count a stranger.
    ASSERT_TRUE(Task::waitUntilNoneRunning(std::chrono::seconds(10))) << "a task of another case still runs";
    struct Held
    {
        Held(std::shared_future<void> letGo, std::atomic<bool> *gone)
            : letGo(std::move(letGo))
            , gone(gone)
        {
        }
        // Without copies there is a single object, and so a single destructor run that decides
        // when the task is over.
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        std::shared_future<void> letGo;
        std::atomic<bool> *gone;
        ~Held()
        {
            // The destructor blocks until the test sets the promise, which holds the task in the
            // gap between the return of its body and the end of what it captured.
            letGo.wait();
            *gone = true;
        }
    };
    std::promise<void> letGo;
    std::atomic<bool> gone{false};
    auto held = std::make_shared<Held>(letGo.get_future().share(), &gone);
    // The body holds the only reference.
    const auto task = Task::run([held = std::move(held)] {});
    // This succeeds while the captured object is still blocked in its destructor: the end of the
    // body and the end of the task's running count are two separate moments.
    ASSERT_TRUE(task->waitForFinished(ferrow::test::scaled(std::chrono::seconds(10))));

    // The body returned; what it held is still being let go.
    EXPECT_FALSE(Task::waitUntilNoneRunning(std::chrono::milliseconds(50)));
    EXPECT_EQ(Task::running(), 1);
    // This unblocks the destructor. It has to come before the next wait, which would otherwise run
    // into its time limit.
    letGo.set_value();
    EXPECT_TRUE(Task::waitUntilNoneRunning(std::chrono::seconds(10)));
    EXPECT_TRUE(gone);
}

TEST(OnceTest, PassesOnlyTheFirstCallOfAllCopies)
{
    int calls = 0;
    int last = 0;
    const Once<int> answer([&](int value) {
        ++calls;
        last = value;
    });
    const Once<int> copy = answer;
    // The copy shares its state with the original, so this call uses up the answer for both. The
    // call with 2 is refused and its value never reaches the handler, which leaves last at 1.
    EXPECT_TRUE(copy(1));
    EXPECT_FALSE(answer(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, 1);
    EXPECT_TRUE(answer.wasCalled());
}

TEST_F(ManagerTest, RegistryAddsDisconnectsAndRemovesDomains)
{
    const Domain domain{QStringLiteral("localhost:18080"), QStringLiteral("Local")};
    // These calls answer an optional error or a pointer, so EXPECT_FALSE reads as "no manager"
    // here and as "no error" in the add below.
    EXPECT_FALSE(Manager::forDomain(domain));
    ASSERT_FALSE(Manager::add(domain));
    ASSERT_EQ(Manager::domains().size(), 1u);
    EXPECT_EQ(Manager::domains().front(), domain);

    const auto manager = Manager::forDomain(domain);
    ASSERT_TRUE(manager);
    // Asking twice gives the same manager, so state set through one pointer, such as the
    // disconnection below, is seen through the other.
    EXPECT_EQ(Manager::forDomain(domain), manager);
    const auto temporary = manager->temporaryDirectory();
    ASSERT_TRUE(temporary.ok());
    EXPECT_TRUE(QFileInfo(*temporary).isDir());
    // The directory is for its owner alone: neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(*temporary).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    ASSERT_FALSE(manager->disconnect(QStringLiteral("Terminate")));
    EXPECT_TRUE(manager->isDisconnected());
    EXPECT_EQ(manager->disconnectionReason(), QStringLiteral("Terminate"));
    ASSERT_FALSE(Manager::add(domain)); // added again: connected again
    EXPECT_FALSE(manager->isDisconnected());

    ASSERT_FALSE(Manager::remove(domain));
    // The pointer taken earlier outlives the registration. The manager then reports itself as
    // removed, and its temporary directory is gone from the disk.
    EXPECT_TRUE(manager->isRemoved());
    EXPECT_FALSE(QFileInfo::exists(*temporary));
    EXPECT_FALSE(Manager::forDomain(domain));
    const auto again = Manager::remove(domain);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), Manager::DomainNotFound);
    // A manager whose domain was removed answers an error instead of recording a disconnection.
    EXPECT_TRUE(manager->disconnect(QStringLiteral("x")).has_value());
}

TEST_F(ManagerTest, RefusesIdentifiersThatCannotNameAFolder)
{
    // As a path component, an empty name or "." would mean the enclosing folder, ".." the one
    // above it, and "a/b" two levels instead of one.
    for (const char *identifier : {"", "..", "a/b", "."})
        EXPECT_TRUE(Manager::add({QString::fromLatin1(identifier), {}}).has_value()) << identifier;
    EXPECT_TRUE(Manager::domains().empty());
}

TEST_F(ManagerTest, RecordsParentsAndWaitsForPendingChangesBelowAnItem)
{
    const Domain domain{QStringLiteral("localhost:1"), {}};
    ASSERT_FALSE(Manager::add(domain));
    const auto manager = Manager::forDomain(domain);
    // The tree is root > 200 > 201, with 300 beside 200. A change on 201 therefore concerns a wait
    // on 200 but not one on 300.
    manager->recordItems({std::make_shared<SimpleItem>(QStringLiteral("200"), QStringLiteral("root")),
                          std::make_shared<SimpleItem>(QStringLiteral("201"), QStringLiteral("200")),
                          std::make_shared<SimpleItem>(QStringLiteral("300"), QStringLiteral("root"))});
    EXPECT_EQ(manager->parentOf(ItemIdentifier(QStringLiteral("201"))), ItemIdentifier(QStringLiteral("200")));
    EXPECT_FALSE(manager->parentOf(ItemIdentifier(QStringLiteral("999"))));

    // The change stays pending for as long as this object lives. Holding it by pointer lets the
    // test end it at a chosen moment with reset().
    auto pending = std::make_unique<PendingChange>(manager->beginPendingChange(ItemIdentifier(QStringLiteral("201"))));
    // Not below 300: no wait.
    EXPECT_FALSE(manager->waitForChangesOnItemsBelowItem(ItemIdentifier(QStringLiteral("300"))));
    std::atomic<bool> waited{false};
    const auto task = Task::run([&] {
        EXPECT_FALSE(manager->waitForChangesOnItemsBelowItem(ItemIdentifier(QStringLiteral("200"))));
        waited = true;
    });
    // A grace period: the wait must not end by itself, and its staying blocked cannot be awaited.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited);
    pending.reset();
    EXPECT_TRUE(task->waitForFinished(ferrow::test::scaled(std::chrono::seconds(10))));
    EXPECT_TRUE(waited);

    // A cancelled wait answers the cancellation.
    PendingChange stays = manager->beginPendingChange(ItemIdentifier(QStringLiteral("201")));
    std::optional<Error> outcome;
    const auto cancelled = Task::run([&] { outcome = manager->waitForChangesOnItemsBelowItem(ItemIdentifier(QStringLiteral("200"))); });
    // Time for the task to fall asleep in the wait, which shows nothing to await (cancelled before
    // it, the answer is the same).
    test::spinFor(std::chrono::milliseconds(20));
    cancelled->cancel();
    ASSERT_TRUE(cancelled->waitForFinished(ferrow::test::scaled(std::chrono::seconds(10))));
    // The task writes the outcome without a lock. Reading it is sound because the task has been
    // waited for first.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(FileProviderError::isCancellation(*outcome));
}

TEST(FileProviderErrorTest, CarriesTheCodesAndTheItem)
{
    const Error missing = FileProviderError::nonExistentItem(ItemIdentifier(QStringLiteral("42")));
    EXPECT_EQ(missing.domain(), FileProviderError::Domain);
    // The codes are written as numbers, so a change to the constants shows up here instead of
    // passing unnoticed.
    EXPECT_EQ(missing.code(), -1005);
    EXPECT_EQ(FileProviderError::itemIdentifier(missing), ItemIdentifier(QStringLiteral("42")));
    EXPECT_EQ(FileProviderError::rejectedDeletion(ItemIdentifier(QStringLiteral("7"))).code(), -1006);
    EXPECT_TRUE(FileProviderError::error(FileProviderError::NotAuthenticated).userInfo().isEmpty());
    EXPECT_EQ(FileProviderError::cocoa(FileProviderError::UserCancelled).domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_TRUE(FileProviderError::isCancellation(FileProviderError::cocoa(FileProviderError::UserCancelled)));
    EXPECT_FALSE(FileProviderError::describe(FileProviderError::error(FileProviderError::ServerUnreachable)).isEmpty());
}
