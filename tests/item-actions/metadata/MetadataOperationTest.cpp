// The metadata operation queue against the local service: at most three requests at once, the
// count going up and down, failures announced once with what was sent, and cancellation.

#include "ItemActionsTestSupport.h"

#include "item-actions/metadata/MCSMetadataOperationManager.h"

#include "core/NotificationCenter.h"

#include <QJsonArray>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Drives the operation queue through a manager that talks to the local service, with faults
// standing in for slow or failing answers. SetUp hooks two recorders onto it: one keeps the
// reported operation counts, the other the user info of failure notifications. The queue tests
// hold requests open with a gate, wait until the service's log shows them, then act and release,
// so the state checked in between stands still. The last test leaves the queue aside and sends
// through the fixture's client directly.
class MetadataOperationTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        ItemActionsFixture::SetUp();
        m_manager = std::make_unique<MCSMetadataOperationManager>(m_services);
        // A direct connection runs the slot inside the emit, on the thread that emits. No count is
        // then still waiting in an event queue when a test reads the list, and the append needs
        // the lock.
        QObject::connect(m_manager.get(), &MCSMetadataOperationManager::operationCountChanged, m_manager.get(),
                         [this](int count) {
                             std::lock_guard lock(m_mutex);
                             m_counts.append(count);
                         },
                         Qt::DirectConnection);
        // The lambda captures this, and the default center does not belong to the fixture, so the
        // token is kept for TearDown to remove the observer.
        m_failureObserver = NotificationCenter::defaultCenter().addObserver(
            MetadataOperationDidFailNotification, nullptr, [this](const Notification &n) { m_failures.append(n.userInfo); });
        // An id and a type are all the item carries, which is enough for
        // patchTagsOperationWithItem to form its request.
        m_item = MCSItem(QJsonObject{{QStringLiteral("id"), fileID(QStringLiteral("/Design Review/Meetings/notes-week14.md"))},
                                     {QStringLiteral("type"), QStringLiteral("file")}});
    }
    // The observer goes first, so nothing more is recorded while the manager is destroyed. The
    // manager goes before the base fixture is torn down, because it was built on m_services.
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(m_failureObserver);
        m_manager.reset();
        ItemActionsFixture::TearDown();
    }
    // Returns a copy made under the lock, so the comparison in a test works on a list that can no
    // longer change.
    QList<int> counts()
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    // Asks the operations themselves rather than the service's log, so it checks the queue's own
    // view of what runs.
    int executing() const
    {
        int running = 0;
        for (const auto &operation : m_manager->operations())
            running += operation->isExecuting() ? 1 : 0;
        return running;
    }
    // Only makes the operation; the caller still has to pass it to addOperation. The id ends up in
    // the request path (1 gives /property_values/1), and the whole map comes back under
    // "parameters" if the request fails.
    std::shared_ptr<MCSMetadataOperation> put(int valueID, const QString &value)
    {
        return m_manager->putPropertyValueOperationWithParameters(
            {{QStringLiteral("string_value"), value}, {QStringLiteral("id"), valueID}, {QStringLiteral("name"), QStringLiteral("Client")}});
    }

    std::unique_ptr<MCSMetadataOperationManager> m_manager;
    // Guards m_counts, which the direct connection may fill from a thread other than the reading
    // one.
    std::mutex m_mutex;
    QList<int> m_counts;
    QList<QVariantMap> m_failures;
    ObserverToken m_failureObserver;
    MCSItem m_item;
};

TEST_F(MetadataOperationTest, RunsThreeAtOnceAndCountsThemOut)
{
    // The gate holds the answers back until release(). Without it the first PUTs could finish and
    // make room for the others before the limit is checked.
    RequestGate gate(200, R"({"id": 1})");
    devService().faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/property_values/.*")).respondWith(gate.handler()));
    for (int i = 0; i < 5; ++i)
        m_manager->addOperation(put(1, QStringLiteral("v%1").arg(i)));
    // The wait ends as soon as the third PUT is logged, which alone would not rule out a fourth.
    // The check of executing() does that.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/1")) == 3; }));
    // The other two wait for a free place: only three have started.
    EXPECT_EQ(m_manager->operationCount(), 5);
    EXPECT_EQ(executing(), 3);
    gate.release();
    ASSERT_TRUE(waitUntil([this] { return m_manager->operationCount() == 0; }));
    EXPECT_EQ(devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/1")), 5);
    // Five additions give 1 to 5 and five endings 4 to 0, one signal per step. The gate opens only
    // after the last addition, so no ending can fall between two of them.
    EXPECT_EQ(counts(), (QList<int>{1, 2, 3, 4, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(m_failures.isEmpty());
}

TEST_F(MetadataOperationTest, AFailureIsAnnouncedOnceWithWhatWasSent)
{
    // The exact path and times(1) confine the fault to the one PUT; the tag request gets the
    // service's normal answer.
    devService().faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/property_values/1")).respondWith(500).times(1));
    m_manager->addOperation(put(1, QStringLiteral("Acme")));
    m_manager->addOperation(m_manager->patchTagsOperationWithItem(m_item, {{QStringLiteral("tags"), QJsonArray{QStringLiteral("x")}}}));
    // Waits for both conditions, so the test does not depend on whether the notification or the
    // last count comes first.
    ASSERT_TRUE(waitUntil([this] { return m_manager->operationCount() == 0 && !m_failures.isEmpty(); }));
    ASSERT_EQ(m_failures.size(), 1);
    EXPECT_EQ(m_failures[0].value(QStringLiteral("operation")), QStringLiteral("put_property_value"));
    // The map comes back whole, name included; the window's failure alert takes the property's
    // name from it.
    EXPECT_EQ(m_failures[0].value(QStringLiteral("parameters")).toMap(),
              (QVariantMap{{QStringLiteral("string_value"), QStringLiteral("Acme")}, {QStringLiteral("id"), 1},
                           {QStringLiteral("name"), QStringLiteral("Client")}}));
    EXPECT_FALSE(m_failures[0].value(QStringLiteral("error")).toString().isEmpty());
    // The other operation went on.
    EXPECT_EQ(devService().log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")), 1);

    // A property-value kind the queue does not know makes no operation.
    EXPECT_EQ(m_manager->operationWithItem(m_item, MCSPropertyValueRequestParameter(static_cast<MCSPropertyValueRequestParameter::Type>(7), {})), nullptr);
}

TEST_F(MetadataOperationTest, CancellingAbortsPropertyRequestsButNotTheTagList)
{
    RequestGate gate(200, R"({"id": 1})");
    devService().faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/property_values/.*")).respondWith(gate.handler()));
    // The tag request has a gate of its own, so it can be made to fail while the second PUT is
    // still held.
    RequestGate tagGate(500, R"({"error": "boom"})");
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")).respondWith(tagGate.handler()));
    const auto running = put(1, QStringLiteral("a"));
    const auto tags = m_manager->patchTagsOperationWithItem(m_item, {{QStringLiteral("tags"), QJsonArray()}});
    const auto second = put(2, QStringLiteral("b"));
    const auto waiting = put(1, QStringLiteral("c"));
    // The order decides who waits: running, tags and second take the three places, so waiting has
    // sent nothing when it is cancelled.
    for (const auto &operation : {running, tags, second, waiting})
        m_manager->addOperation(operation);
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/.*")) == 2
                                          && devService().log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")) == 1; }));
    // The waiting one finishes without a request; the running PUT is aborted and says nothing.
    m_manager->cancelOperation(waiting);
    EXPECT_TRUE(waiting->isFinished());
    // The waiting PUT was cancelled first, so the place that becomes free here starts no further
    // request and the log stays at two PUTs.
    m_manager->cancelOperation(running);
    EXPECT_TRUE(running->isFinished());
    // An operation of another queue is left alone.
    const auto foreign = put(3, QStringLiteral("d"));
    // It was made by this manager but never added to it, and that alone makes cancelOperation pass
    // it over.
    m_manager->cancelOperation(foreign);
    EXPECT_FALSE(foreign->isCancelled());
    // The tag list's request runs to its end, and its failure is still announced; the operation
    // itself is counted out at once, and only once.
    tags->cancel();
    EXPECT_TRUE(tags->isFinished());
    // The tag operation was cancelled directly, not through the manager, yet the manager has
    // counted it out: of the four only second is left.
    EXPECT_EQ(m_manager->operationCount(), 1);
    tagGate.release();
    ASSERT_TRUE(waitUntil([this] { return !m_failures.isEmpty(); }));
    // The late failure must not count the tag operation out again, or the count would drop to 0
    // with second still running.
    EXPECT_EQ(m_manager->operationCount(), 1);
    gate.release();
    ASSERT_TRUE(waitUntil([this] { return m_manager->operationCount() == 0; }));
    EXPECT_EQ(m_failures.size(), 1);
    EXPECT_EQ(m_failures[0].value(QStringLiteral("operation")), QStringLiteral("patch_tag"));
    // The JSON array comes back as a QVariantList, and an empty one still keeps its key.
    EXPECT_EQ(m_failures[0].value(QStringLiteral("parameters")).toMap(), (QVariantMap{{QStringLiteral("tags"), QVariantList()}}));
    EXPECT_EQ(devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/.*")), 2);
    // Four additions, then one step down each for waiting, running, tags and second, in that
    // order.
    EXPECT_EQ(counts(), (QList<int>{1, 2, 3, 4, 3, 2, 1, 0}));
}

// A cancelled tag list whose operation is gone by the time its request fails still tells of it,
// with nothing left of what was sent.
TEST_F(MetadataOperationTest, ACancelledTagListOutlivedByItsRequestStillAnnouncesItsFailure)
{
    RequestGate tagGate(500, R"({"error": "boom"})");
    devService().faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")).respondWith(tagGate.handler()));
    auto tags = m_manager->patchTagsOperationWithItem(m_item, {{QStringLiteral("tags"), QJsonArray{QStringLiteral("x")}}});
    m_manager->addOperation(tags);
    // The request has to be at the service before the cancellation; an operation cancelled while
    // it still waits sends none.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")) == 1; }));
    m_manager->cancelOperation(tags);
    EXPECT_EQ(m_manager->operationCount(), 0);
    // The expired pointer proves that neither the manager nor the pending request keeps the
    // operation alive, so the failure below is announced without it.
    const std::weak_ptr<MCSMetadataOperation> weak = tags;
    tags.reset();
    EXPECT_TRUE(weak.expired());
    tagGate.release();
    ASSERT_TRUE(waitUntil([this] { return !m_failures.isEmpty(); }));
    EXPECT_EQ(m_failures.size(), 1);
    EXPECT_EQ(m_failures[0].value(QStringLiteral("operation")), QStringLiteral("patch_tag"));
    // toMap() also gives an empty map for a missing value, so this holds with or without the key.
    EXPECT_EQ(m_failures[0].value(QStringLiteral("parameters")).toMap(), QVariantMap());
    EXPECT_EQ(counts(), (QList<int>{1, 0}));
}

// The local service takes a day either way round and keeps it one way, as the client reads it;
// other text is refused.
TEST_F(MetadataOperationTest, TheServiceKeepsDaysInOneForm)
{
    struct Case
    {
        QString sent;
        std::optional<QString> stored; // none: refused
    };
    // "2024/02/30" has an accepted shape but is no day of the calendar, so it is refused just like
    // free text.
    const Case cases[] = {
        {QStringLiteral("2024/05/01"), QStringLiteral("2024-05-01")},
        {QStringLiteral("2024-06-02"), QStringLiteral("2024-06-02")},
        {QStringLiteral("June 3"), std::nullopt},
        {QStringLiteral("2024/02/30"), std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<QString> answer;
        bool failed = false;
        m_client.putPropertyValuesWithID(QStringLiteral("3"), {{QStringLiteral("date_value"), c.sent}},
                                         [&](const QJsonValue &json) { answer = json.toObject().value(QStringLiteral("date_value")).toString(); },
                                         [&](const Error &) { failed = true; });
        ASSERT_TRUE(waitUntil([&] { return answer || failed; })) << c.sent.toStdString();
        // One comparison covers both outcomes: after a refusal answer is still empty and equals a
        // stored of nullopt.
        EXPECT_EQ(answer, c.stored) << c.sent.toStdString();
        if (!c.stored) {
            // The cases run one after the other, so the newest matching entry belongs to this one.
            EXPECT_EQ(devService().log().last(QStringLiteral("PUT"), QStringLiteral("/property_values/3"))->status, 400);
        }
    }
}

} // namespace
