/*
 * Checks the presenter behind a project's information panel, from pure text and count helpers up
 * to requests against the local test service. The first two tests feed hand-built JSON to static
 * functions, so they need neither a presenter object nor a service. The fixture tests push
 * permissions and a volume into a presenter, ask it to reload, and then compare its texts with the
 * requests the service logged. The count arrives asynchronously, so these tests wait on a
 * condition, or spin briefly where the expected outcome is that nothing happens.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/project/VolumeInfoPresenter.h"

#include "support/localization/L10n.h"

#include "HttpJson.h"

#include <QJsonArray>
#include <QLocale>
#include <QTimer>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

// Starts from default names and lays the given fields over them. QJsonObject::insert replaces an
// existing key, so a caller can also override a default. A field the caller leaves out stays
// absent from the JSON, which the cases without quota or use depend on.
MCSVolume volumeWith(const QJsonObject &fields)
{
    QJsonObject json{{QStringLiteral("name"), QStringLiteral("kaito_P")}, {QStringLiteral("name_without_prefix"), QStringLiteral("P")}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        json.insert(it.key(), it.value());
    return MCSVolume(json);
}

TEST(VolumeInfoAmountTest, QuotaAsBinaryByteCountAndPercentageAtMost100)
{
    // The qint64 cast comes first so that the whole product is computed in 64 bits: 200 * 1024 *
    // 1024 * 1024 is 214748364800, far beyond a 32-bit int.
    const QString gib = QLocale().formattedDataSize(qint64(200) * 1024 * 1024 * 1024, 1, QLocale::DataSizeTraditionalFormat);
    // Half is 100 of 200 GiB, giving 50.0. Using 300 of 200 bytes would be 150 percent and is
    // capped at 100.0, while 0 of 0 must give 0.0 and not the result of a division by zero. If
    // either number is missing there is no text at all, because a missing quota is not the same as
    // a quota of 0.
    const struct
    {
        const char *name;
        QJsonObject fields;
        QString text;
    } cases[] = {
        {"half", {{QStringLiteral("space_amount"), 200.0 * 1024 * 1024 * 1024}, {QStringLiteral("space_used"), 100.0 * 1024 * 1024 * 1024}},
         L10n::projectLabelAmountOfUsed(50.0, gib)},
        {"over quota", {{QStringLiteral("space_amount"), 200}, {QStringLiteral("space_used"), 300}},
         L10n::projectLabelAmountOfUsed(100.0, QLocale().formattedDataSize(200, 1, QLocale::DataSizeTraditionalFormat))},
        {"nothing of nothing", {{QStringLiteral("space_amount"), 0}, {QStringLiteral("space_used"), 0}},
         L10n::projectLabelAmountOfUsed(0.0, QLocale().formattedDataSize(0, 1, QLocale::DataSizeTraditionalFormat))},
        {"no quota", {{QStringLiteral("space_used"), 10}}, QString()},
        {"no use", {{QStringLiteral("space_amount"), 10}}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VolumeInfoPresenter::amountText(volumeWith(c.fields)), c.text);
    }
    EXPECT_TRUE(VolumeInfoPresenter::amountText(std::nullopt).isEmpty());
    // The expected texts come from the same QLocale call, so this separately pins that the binary
    // format turns the byte count into 200 units.
    EXPECT_TRUE(gib.contains(QStringLiteral("200")));
}

TEST(VolumeInfoMemberCountTest, ReadsTheProjectsTotalOrZero)
{
    // Takes any JSON value as the entries, so that a case can pass a list with malformed content.
    const auto answer = [](const QJsonValue &entries) {
        return QJsonObject{{QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), entries}}}};
    };
    // The identifier and the total are plain JSON values too, which lets a case send text where a
    // number belongs.
    const auto entry = [](const QJsonValue &id, const QJsonValue &total) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("volume_users"), QJsonObject{{QStringLiteral("total_count"), total}}}};
    };
    // Project 10 is looked up, and project 9 with its total of 2 is there to be passed over. One
    // entry that is not a dictionary spoils the whole list: 7 followed by a valid entry for
    // project 10 still counts 0. Numbers sent as text are not converted, and a total of -3 becomes
    // 0.
    const struct
    {
        const char *name;
        QJsonObject answer;
        qint64 count;
    } cases[] = {
        {"listed", answer(QJsonArray{entry(9, 2), entry(10, 7)}), 7},
        {"not listed", answer(QJsonArray{entry(9, 2)}), 0},
        {"empty", answer(QJsonArray{}), 0},
        {"no entries", QJsonObject{{QStringLiteral("volumes"), QJsonObject{}}}, 0},
        {"entry not a dictionary", answer(QJsonArray{7, entry(10, 7)}), 0},
        {"identifier as text", answer(QJsonArray{entry(QStringLiteral("10"), 7)}), 0},
        {"total as text", answer(QJsonArray{entry(10, QStringLiteral("7"))}), 0},
        {"negative total", answer(QJsonArray{entry(10, -3)}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VolumeInfoPresenter::memberCount(c.answer, 10), c.count);
    }
}

class VolumeInfoPresenterTest : public BrowsingTest
{
protected:
    // The name is left to volumeWith, so such a project is presented as "P", without the prefix.
    MCSVolume project(qint64 id, bool canDownload)
    {
        return volumeWith({{QStringLiteral("id"), id},
                           {QStringLiteral("my_permissions"), QJsonObject{{QStringLiteral("can_download"), canDownload}}}});
    }

    // Follows the order permissions, volume, reload, so that the reload sees the permissions
    // belonging to the new volume. A volume without permissions gets default ones; otherwise those
    // of the previously selected project would stay in force.
    void show(VolumeInfoPresenter &presenter, const MCSVolume &volume)
    {
        presenter.setPermissions(volume.myPermissions().value_or(MCSVolumePermissions()));
        presenter.setVolume(volume);
        presenter.reloadInfo();
    }

    // The log adds up over the whole test, so the number covers all projects shown so far.
    int myVolumesRequests() { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/users/me/my_volumes")); }
};

TEST_F(VolumeInfoPresenterTest, HomeAndRefusedProjectsNeedNoCount)
{
    VolumeInfoPresenter presenter;
    // The home volume can be connected and has no member text, not even a count of 0.
    show(presenter, MCSVolume::homeVolume(QStringLiteral("kaito"), QStringLiteral("kaito")));
    EXPECT_EQ(presenter.nameText(), L10n::projectLabelHome());
    EXPECT_TRUE(presenter.usersText().isEmpty());
    EXPECT_TRUE(presenter.connectEnabled());
    // The same presenter is reused, so this also checks that the home texts are replaced.
    show(presenter, project(13, false));
    EXPECT_EQ(presenter.nameText(), QStringLiteral("P"));
    EXPECT_EQ(presenter.usersText(), L10n::projectLabelPermissionDenied());
    EXPECT_FALSE(presenter.connectEnabled());
    // A request that is never sent has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(myVolumesRequests(), 0);
}

TEST_F(VolumeInfoPresenterTest, TheCountArrivesInTheBackground)
{
    VolumeInfoPresenter presenter;
    show(presenter, project(10, true));
    EXPECT_TRUE(presenter.isCountingMembers());
    // Until the answer is in, the text is empty, so a pending count cannot be mistaken for 0
    // members.
    EXPECT_TRUE(presenter.usersText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !presenter.isCountingMembers(); }));
    EXPECT_EQ(presenter.usersText(), L10n::projectLabelUserCount(7));

    // The same project is shown again, this time with a failing service. The count must drop from
    // 7 to 0, which proves that the earlier result is not kept after an error.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me/my_volumes")).respondWith(500));
    show(presenter, project(10, true));
    ASSERT_TRUE(waitUntil([&] { return !presenter.isCountingMembers(); }));
    EXPECT_EQ(presenter.usersText(), L10n::projectLabelUserCount(0));
}

// The member count is on its way for a long time: the main thread goes on, and the answer never
// lands on the project selected since.
TEST_F(VolumeInfoPresenterTest, ALateCountNeverLandsOnAnotherProject)
{
    // The handler blocks on this gate until the test opens it, which makes the late answer
    // deterministic. The gate is captured by reference and has to outlive the request.
    RequestGate gate;
    devService().faults().add(
        Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me/my_volumes")).times(1).respondWith([&](const httplib::Request &, httplib::Response &response) {
            gate.wait();
            ferrow::dev::http::sendJson(response, 200, QJsonObject{{QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), QJsonArray{
                QJsonObject{{QStringLiteral("id"), 10}, {QStringLiteral("volume_users"), QJsonObject{{QStringLiteral("total_count"), 99}}}},
                QJsonObject{{QStringLiteral("id"), 11}, {QStringLiteral("volume_users"), QJsonObject{{QStringLiteral("total_count"), 98}}}}}}}}});
        }));
    VolumeInfoPresenter presenter;
    // Counts timer events on the main thread. If the presenter blocked while waiting for its
    // answer, the ticks would stop and the wait for five of them would time out.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    show(presenter, project(10, true));
    // Makes sure the request has reached the service before the selection changes. Without this
    // wait the test could pass with no answer outstanding.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // While the service holds the answer, the main thread runs its timers.
    ASSERT_TRUE(waitUntil([&] { return ticks >= 5; }));
    EXPECT_TRUE(presenter.usersText().isEmpty());

    // The user selects a refused project, then the held answer arrives.
    show(presenter, project(12, false));
    gate.open();
    // Status 200 in the log tells that the service has answered, not that the presenter has
    // handled the answer, hence the extra time below.
    ASSERT_TRUE(waitUntil([&] { return devService().log().last(QStringLiteral("GET"), QStringLiteral("/users/me/my_volumes"))->status == 200; }));
    // The stale answer reaches the presenter and is dropped without a trace to wait on: give it
    // time to arrive.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(presenter.usersText(), L10n::projectLabelPermissionDenied());
    // Besides the text, the selection itself must still be project 12.
    EXPECT_EQ(presenter.volume()->identifier(), MCSNumber(qint64(12)));
}

} // namespace
