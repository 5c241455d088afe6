// A large-file transfer end to end against the local service: the demo user's account from the
// service, a command built from a context, the gateway stand-in moving the bytes to its transfer
// server and back, the monitor feeding the store; helper jobs; late answers.

#include "VortaTestSupport.h"

#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/request/VORTATransportRequest.h"

#include "model/MCSUser.h"
#include "model/VORTAServer.h"
#include "model/VORTAUser.h"

#include "core/UserDefaults.h"

#include "DevServiceFixture.h"
#include "SafeBase64.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// These tests drive the gateway client, the transport monitor and the helper API directly, one
// step at a time. Network answers arrive while waitUntil spins, whereas ticks come from a manual
// clock, so a poll goes out only on a fresh start or when the test moves the time. A transport
// number from requestTransport is what a monitor is then started with, and the monitor reports
// what it learns as store actions.
class TransferTest : public GatewayFixture
{
protected:
    // Posts one command and blocks until the gateway has answered with a transport number. A
    // refused or unanswered command records a test failure and gives 0, a number the monitor never
    // polls, so the caller carries on without a valid transport.
    qint64 requestTransport(VORTAClientAPI &client, std::shared_ptr<const VORTACommend> command)
    {
        std::optional<Result<qint64, VORTAClientAPIError>> result;
        client.send(VORTATransportRequest(std::move(command)), [&result](const auto &answer) { result = answer; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        // Two layers are checked here: the optional says whether an answer came at all, the Result
        // inside it whether that answer was a number or an error. The return below unwraps both,
        // hence the double dereference.
        EXPECT_TRUE(result && *result);
        return result && *result ? **result : 0;
    }

    // Lets the monitor's answer arrive, then moves the clock to the next tick, until `done`.
    [[nodiscard]] bool pollUntil(StoreRig &rig, const std::shared_ptr<VORTATransportMonitor> &monitor, const std::function<bool()> &done)
    {
        // The cap of 100 ticks ends a transfer that never finishes. With 3 s per tick that is at
        // most 300 s of manual time, which costs no real waiting beyond the answers themselves.
        for (int tick = 0; tick < 100; ++tick) {
            // The clock may move only once the monitor is back in pending: a tick during loading
            // sends no request, so advancing early would use up ticks without learning anything.
            if (!waitUntil([&] { return monitor->state() == VORTATransportMonitor::State::pending; }))
                return false;
            // Checked after the answer is in and before the clock moves, so a condition that
            // already holds costs no further poll.
            if (done())
                return true;
            rig.advance(3s);
        }
        return false;
    }
};

TEST_F(TransferTest, AFileGoesThroughTheGatewayAndComesBackTheSame)
{
    const MCSUser user = me();
    ASSERT_TRUE(user.vortaUser() && user.vortaServer());
    const QString folder = scratchDir(QStringLiteral("vorta-transfer"));
    QByteArray sha1;
    // 3 * 1024 * 1024 + 17 is 3145745 bytes: the odd 17 keep the size off any round block
    // boundary, so a lost or padded tail would change the digest. The space in the name has to
    // survive the command and the record as well.
    const QString file = writeFile(folder + QStringLiteral("/big sample.bin"), 3 * 1024 * 1024 + 17, &sha1);

    StoreRig rig(gateway().baseUrl());
    UserDefaults defaults(folder + QStringLiteral("/defaults.ini"));
    const VORTAPreparatoryContext upload(VORTAUploadPreparatoryContext::make(QStringLiteral("localhost"), QStringLiteral("104"),
                                                                             *user.vortaUser(), *user.vortaServer(), defaults));
    // This has to be the first dispatch: the store has no state before it, and rig.state() unwraps
    // the optional without a check.
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), upload});
    rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{{QUrl::fromLocalFile(file)}, upload});
    // Taken as a copy, because the operation it comes from lives in the store's state, which later
    // dispatches change. The same context must go into the command, the monitor's start and its
    // stop.
    const VORTAContext sending = rig.state().vortaUploadState.operations.front().context;

    // The command is sent by hand instead of through StartFirstOperation, so the test itself holds
    // the transport number and decides when the monitor begins.
    const qint64 sent = requestTransport(*rig.client, std::make_shared<VORTAFileDirectSendCommand>(sending));
    rig.store().dispatch(AppStateAction::StartVORTATransportMonitor{sent, sending});
    // Looks the operation up anew on each call and gives null until its record has a completed
    // status. The pointer leads into the current state, so it is used at once and not kept across
    // a dispatch.
    const auto uploaded = [&]() -> const VORTATransportInfo * {
        const auto &operation = rig.state().vortaUploadState.operations.front();
        return operation.transportInfo && VORTATransportStatuses::isCompleted(operation.transportInfo->transportStatus)
            ? &*operation.transportInfo
            : nullptr;
    };
    ASSERT_TRUE(pollUntil(rig, rig.state().vortaUploadState.transportMonitor, [&] { return uploaded() != nullptr; }));
    EXPECT_EQ(uploaded()->status, QStringLiteral("complete"));
    EXPECT_EQ(uploaded()->file, QStringLiteral("big sample.bin"));
    EXPECT_EQ(uploaded()->path, file);
    EXPECT_EQ(uploaded()->transportedSize, uploaded()->size);
    const QString fileID = uploaded()->fileID;
    // The record's fileID is the sid under which the transfer server keeps the object, so it leads
    // to the stored bytes. Comparing digests shows that the content arrived, which the record's
    // own sizes cannot.
    EXPECT_EQ(fileSha1(devService().service().transferPeer().objectBySid(fileID)->filePath), sha1);
    rig.store().dispatch(AppStateAction::StopVORTATransportMonitor{sending});

    // Back into another folder with a receive command.
    const QString received = scratchDir(QStringLiteral("vorta-received"));
    const VORTAPreparatoryContext download(VORTADownloadPreparatoryContext::make(QStringLiteral("501"), QStringLiteral("localhost"),
                                                                                 *user.vortaUser(), *user.vortaServer(), defaults));
    // For a receive the context's URL is the local destination folder, and the last argument names
    // the remote file by path and by name. In an upload the URL is the file itself.
    const VORTAContext receiving(QUrl::fromLocalFile(received), download,
                                 {QStringLiteral("/big sample.bin"), QStringLiteral("big sample.bin")});
    // The download side needs an operation before records come in: the condition below reads
    // operationState, which is an optional.
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{receiving});
    const qint64 receivedID = requestTransport(*rig.client, std::make_shared<VORTAFileDirectReceiveCommand>(receiving));
    rig.store().dispatch(AppStateAction::StartVORTATransportMonitor{receivedID, receiving});
    // The two directions have a monitor each. Starting the download's must not wake the upload's,
    // which was stopped above.
    EXPECT_FALSE(rig.state().vortaUploadState.transportMonitor->isPolling());
    ASSERT_TRUE(pollUntil(rig, rig.state().vortaDownloadState.transportMonitor, [&] {
        const auto &operation = rig.state().vortaDownloadState.operationState;
        return operation && operation->transportInfo && operation->transportInfo->status == QLatin1String("complete");
    }));
    EXPECT_EQ(rig.state().vortaDownloadState.operationState->transportInfo->fileID, fileID);
    EXPECT_EQ(fileSha1(received + QStringLiteral("/big sample.bin")), sha1);

    // The password went to the gateway and nowhere into its log.
    for (const auto &entry : gateway().log().entries())
        EXPECT_FALSE(entry.body.contains(user.vortaUser()->password.toUtf8()));
}

TEST_F(TransferTest, OnlyTheDemoUserHasALargeFileAccount)
{
    const MCSUser demo = me();
    ASSERT_TRUE(demo.vortaServer());
    EXPECT_EQ(demo.vortaServer()->proto, QStringLiteral("UDP"));
    EXPECT_EQ(demo.vortaServer()->altProto, QStringLiteral("TCP"));
    // Compared with the running transfer server's port instead of a fixed number, since the user
    // record has to lead to the server of this very test.
    EXPECT_EQ(demo.vortaServer()->altPort, devService().service().transferPeer().port());
    const MCSUser hanako = me(QStringLiteral("hanako"));
    // A user without an account is a valid record with both parts absent, not a failed request:
    // me() still returns a user for hanako.
    EXPECT_FALSE(hanako.vortaUser());
    EXPECT_FALSE(hanako.vortaServer());
}

TEST_F(TransferTest, HelperJobsAreAcceptedOnlyWithA2xxAnswer)
{
    auto clock = std::make_shared<ManualClock>();
    VORTAHelperAPI helper({QUrl(devService().webBaseUrl()), clock});
    // Sends one job and waits for its answer, so the jobs below reach the service strictly one
    // after another and the counts at the end are exact.
    const auto post = [&helper](const QMap<QString, QString> &job) {
        std::optional<Result<bool, VORTAHelperAPIError>> result;
        helper.requestHelperJob(job, [&result](const auto &answer) { result = answer; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return *result;
    };
    const QString clip = writeFile(scratchDir(QStringLiteral("vorta-helper")) + QStringLiteral("/clip.mov"), 4096);
    // The object must be on the transfer server before the job is posted, as the job refers to it
    // by the sid that putObject hands out.
    const auto object = peer().putObject(QStringLiteral("demo-vorta"), QStringLiteral("/clip.mov"), clip);
    ASSERT_TRUE(object);
    const QMap<QString, QString> move{{QStringLiteral("act"), QStringLiteral("move_to_tamble")},
                                      {QStringLiteral("sid"), object->sid},
                                      {QStringLiteral("jid"), QStringLiteral("104")},
                                      {QStringLiteral("name"), QStringLiteral("clip one.mov")}};
    EXPECT_TRUE(post(move));
    const QJsonArray jobs = devService().state().value(QStringLiteral("helper_jobs")).toArray();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("clip one.mov"));

    // The fault is good for one request. It meets the repeated move job, and the copy job further
    // down gets the service's own answer again.
    devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/job")).respondWith(500, R"({"error":"x"})").times(1));
    auto refused = post(move);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VORTAHelperAPIError::Kind::unknown);
    EXPECT_TRUE(refused.error().message().endsWith(QStringLiteral(": 500)"))) << refused.error().message().toStdString();
    // The refusal's domain as callers compare it, whichever of the library's initializers ran first.
    EXPECT_EQ(VORTAHelperAPI::ValidationDomain, QStringLiteral("VORTAHTTPSession.ResponseValidation"));
    // The status alone is not enough for callers: the message also carries the validation domain
    // followed by a colon, so both the constant and its use in the message are checked.
    EXPECT_TRUE(refused.error().message().contains(VORTAHelperAPI::ValidationDomain + QLatin1Char(':')))
        << refused.error().message().toStdString();

    // This refusal comes from the service itself: an act of "copy" without the other fields is
    // answered with 400.
    refused = post({{QStringLiteral("act"), QStringLiteral("copy")}, {QStringLiteral("sid"), QStringLiteral("f-1")}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().endsWith(QStringLiteral(": 400)")));
    // Still one job after three posts: neither the one answered with 500 nor the one answered with
    // 400 was recorded.
    EXPECT_EQ(devService().state().value(QStringLiteral("helper_jobs")).toArray().size(), 1);

    VORTAHelperAPI nowhere({QUrl(QStringLiteral("http://127.0.0.1:1")), clock});
    std::optional<Result<bool, VORTAHelperAPIError>> unreachable;
    nowhere.requestHelperJob(move, [&unreachable](const auto &answer) { unreachable = answer; });
    ASSERT_TRUE(waitUntil([&] { return unreachable.has_value(); }));
    // No connection means no status, so the kind is network, while an answer outside 2xx gave
    // unknown above.
    EXPECT_EQ(unreachable->error().kind(), VORTAHelperAPIError::Kind::network);

    // A helper host on this machine whose listener is another user's gets no job.
    VORTAHelperAPI squatted({QUrl(devService().webBaseUrl()), clock, std::chrono::seconds(60), ::getuid() + 1});
    // The last constructor argument above is the user ID the listener has to belong to. The local
    // service runs under the test's own ID, so getuid() + 1 cannot match it, although the address
    // is right and the service is up.
    std::optional<Result<bool, VORTAHelperAPIError>> notSent;
    squatted.requestHelperJob(move, [&notSent](const auto &answer) { notSent = answer; });
    ASSERT_TRUE(waitUntil([&] { return notSent.has_value(); }));
    EXPECT_EQ(notSent->error().kind(), VORTAHelperAPIError::Kind::network);
    // The three posts are the accepted move, the move answered with 500 and the refused copy. The
    // job for the closed port and the one for the wrong listener never reached the service.
    EXPECT_EQ(devService().log().count(QStringLiteral("POST"), QStringLiteral("/job")), 3);
}

// A store that only records what the monitor dispatches.
struct RecordingStore
{
    // The reducer hands back the state it was given, or an initial one at the first action, so
    // nothing in this store reacts to what is recorded. The middleware sits in front of it and
    // holds `this`, which is why the object must stay where it was built.
    RecordingStore()
        : store(
              [](const Action &, const std::optional<AppState> &state) {
                  return AppReduction{state ? *state : AppState::initial(nullptr, nullptr), {}};
              },
              {[this](const Dispatch &, const GetState &, const Dispatch &next) -> Dispatch {
                  return [this, next](Action action) {
                      QString line = actionName(action);
                      // Transport updates get their number appended, as in
                      // "VORTAUploadState.Action.updateTransportInfo 7", so tests can tell which
                      // transport a record was about. Other actions are recorded by name alone.
                      if (const auto *update = actionCase<VORTAUploadStateAction::UpdateTransportInfo>(action))
                          line += QStringLiteral(" ") + QString::number(update->info.transportID);
                      if (const auto *update = actionCase<VORTADownloadStateAction::UpdateTransportInfo>(action))
                          line += QStringLiteral(" ") + QString::number(update->info.transportID);
                      actions << line;
                      // The action is moved on only now: `update` above points into it and must be
                      // read before.
                      next(std::move(action));
                  };
              }})
    {
    }
    // Declared before the store, so it exists before the middleware can run and is destroyed after
    // the store is gone.
    QStringList actions;
    AppStore store;
};

TEST_F(TransferTest, TheMonitorDropsAnswersOfAnEarlierStart)
{
    const QString folder = scratchDir(QStringLiteral("vorta-monitor"));
    auto clock = std::make_shared<ManualClock>();
    auto client = clientFor(gateway().baseUrl(), clock);
    const VORTAPreparatoryContext upload = demoUpload(folder);
    const VORTAContext first(QUrl::fromLocalFile(writeFile(folder + QStringLiteral("/a.bin"), 1000)), upload, {});
    const VORTAContext second(QUrl::fromLocalFile(writeFile(folder + QStringLiteral("/b.bin"), 2000)), upload, {});
    const qint64 one = requestTransport(*client, std::make_shared<VORTAFileDirectSendCommand>(first));
    const qint64 two = requestTransport(*client, std::make_shared<VORTAFileDirectSendCommand>(second));
    // Transport two is over before any polling starts, so what the monitor gets for it does not
    // depend on how fast the bytes move.
    ASSERT_TRUE(gateway().waitUntilFinished(int(two), 10s));

    // Created before the monitor, which gets only a plain pointer to the store. Locals are
    // destroyed in reverse order, so the monitor's handle goes first.
    RecordingStore recording;
    auto monitor = VORTATransportMonitor::create(3, client, clock);
    monitor->setAppStore(&recording.store);
    // Counts requests as the gateway saw them, including one whose answer is still held back. That
    // is how the test can tell a skipped tick from a slow answer.
    const auto polls = [&](qint64 id) {
        return gateway().log().count(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/%1").arg(id));
    };

    // A transport number below 1 is never asked for; the fresh timer ticks at once.
    monitor->start(0, first);
    spinFor(50ms); // a grace period: a request that must not go has no sign
    EXPECT_EQ(gateway().log().count(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/.*")), 0);

    // The gateway takes its time over transport one: ticks in between send nothing.
    gateway().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/%1").arg(one)).after(800ms));
    monitor->start(one, first);
    clock->advance(3s);
    // The first request must be on its way before the clock moves again, otherwise the next tick
    // could be the one that sends it and the check for skipped ticks would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return polls(one) == 1; }));
    clock->advance(3s);
    spinFor(50ms); // a grace period: a request that must not go has no sign
    // Still one request after a second tick: while an answer is outstanding the monitor stays in
    // loading and does not ask again.
    EXPECT_EQ(polls(one), 1);
    EXPECT_EQ(monitor->state(), VORTATransportMonitor::State::loading);

    // Stopped and started for transport two before the answer about one arrives: the next tick
    // asks about two at once, and the late answer about one is dropped.
    monitor->stop(first);
    // The request about transport one is still held back by the 800 ms delay here. The new start
    // must not wait for it, and its answer must not be taken for one about transport two.
    monitor->start(two, second);
    clock->advance(3s);
    ASSERT_TRUE(waitUntil([&] { return recording.actions.contains(QStringLiteral("VORTAUploadState.Action.updateTransportInfo %1").arg(two)); }));
    // Waits until the gateway has really answered about transport one. Without this the check
    // below could pass simply because the late answer had not been sent yet.
    ASSERT_TRUE(waitUntil([&] { return gateway().log().last(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/%1").arg(one))->status == 200; }));
    spinFor(100ms); // a grace period: a late answer that must be dropped has no sign
    EXPECT_FALSE(recording.actions.contains(QStringLiteral("VORTAUploadState.Action.updateTransportInfo %1").arg(one)));

    // A failed poll reaches the upload side first, then the download side.
    recording.actions.clear();
    // A 200 whose body is an empty object still counts as a failed poll: the status is fine, but
    // there is no transport record in it.
    gateway().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/%1").arg(two))
                               .respondWith(200, "{}").times(1));
    clock->advance(3s);
    // Exactly two actions are expected from one failed poll, one for each side, because a failure
    // carries no record whose direction could choose between them.
    ASSERT_TRUE(waitUntil([&] { return recording.actions.size() == 2; }));
    EXPECT_EQ(recording.actions, (QStringList{QStringLiteral("VORTAUploadState.Action.failedToGetTransferInfo"),
                                              QStringLiteral("VORTADownloadState.Action.failedToGetTransferInfo")}));
}

TEST_F(TransferTest, ARecordGoesToTheSideOfItsOwnDirection)
{
    const QString folder = scratchDir(QStringLiteral("vorta-direction"));
    auto clock = std::make_shared<ManualClock>();
    auto client = clientFor(gateway().baseUrl(), clock);
    const VORTAPreparatoryContext upload = demoUpload(folder);
    const VORTAContext sending(QUrl::fromLocalFile(writeFile(folder + QStringLiteral("/a.bin"), 100)), upload, {});
    const qint64 sent = requestTransport(*client, std::make_shared<VORTAFileDirectSendCommand>(sending));
    ASSERT_TRUE(gateway().waitUntilFinished(int(sent), 10s));
    // Only the pair of path and name makes this a receive. The preparatory context is the
    // upload's, since the account and peer in it are all the command needs here.
    const VORTAContext receiving(QUrl::fromLocalFile(folder + QStringLiteral("/in")), upload, {QStringLiteral("/a.bin"), QStringLiteral("a.bin")});
    // The destination folder is made before the receive command is posted, so the transport has
    // somewhere to write.
    QDir().mkpath(folder + QStringLiteral("/in"));
    const qint64 received = requestTransport(*client, std::make_shared<VORTAFileDirectReceiveCommand>(receiving));

    // The upload monitor watching a download: the record's own direction decides.
    RecordingStore recording;
    auto monitor = VORTATransportMonitor::create(3, client, clock);
    monitor->setAppStore(&recording.store);
    // The number belongs to the receive while the context belongs to the send, so the two disagree
    // on purpose. A monitor going by its context would report to the upload side.
    monitor->start(received, sending);
    ASSERT_TRUE(waitUntil([&] { return !recording.actions.isEmpty(); }));
    // The first action must already be right: the fresh start polls at once, with no move of the
    // clock.
    EXPECT_EQ(recording.actions.first(), QStringLiteral("VORTADownloadState.Action.updateTransportInfo %1").arg(received));
}

} // namespace
} // namespace ferrow::test
