/*
 * Runs the use case that loads the project list against the development service and checks its
 * requests, its result and what it leaves in the shared managers. Tests prepare the service first,
 * with faults or changed state, then run the chain and read the outcome from three places: the
 * returned result, the service's log, and MCSUsersManager and GroupsManager. The log and the
 * managers carry over from one run to the next within a test, so a test that runs the chain
 * several times has to allow for earlier runs.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/project/ProjectsUseCase.h"

#include "support/localization/L10n.h"

#include "model/GroupsManager.h"
#include "model/MCSUsersManager.h"

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

// Turns the use case's callback into a return value, so that a test can assert on a finished run
// instead of nesting its checks in the completion.
class ProjectsUseCaseTest : public BrowsingTest
{
protected:
    // Runs the chain to its end; the result, or none when the completion never came.
    std::optional<ProjectsUseCase::Result> run(ProjectsUseCase &useCase)
    {
        // The count is kept beside the result because the optional alone cannot tell one
        // completion from two.
        std::optional<ProjectsUseCase::Result> result;
        int calls = 0;
        useCase.run([&](const ProjectsUseCase::Result &r) {
            result = r;
            ++calls;
        });
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After a timeout the result is still empty, and the callers assert on that.
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
        // A second completion has no event to wait on: a short grace period shows it.
        spinFor(std::chrono::milliseconds(20));
        // Zero calls have already been reported by the wait above, so only a repeated completion
        // fails here.
        EXPECT_LE(calls, 1);
        return result;
    }

    std::optional<ProjectsUseCase::Result> run()
    {
        // The use case must stay alive for the whole wait; as a local it lasts until the other
        // overload has returned.
        ProjectsUseCase useCase;
        return run(useCase);
    }

    // The paths of the chain's requests, in order of arrival.
    QStringList chainPaths() const
    {
        QStringList paths;
        for (const auto &entry : const_cast<ProjectsUseCaseTest *>(this)->devService().log().entries())
            paths.append(entry.path);
        return paths;
    }
};

// The order matters as much as the set of requests: the groups path contains the enterprise id 2,
// and the list comparison fails if two requests change places.
TEST_F(ProjectsUseCaseTest, AsksForUserEnterpriseGroupsAndUsersInOrderAndStoresEach)
{
    const auto result = run();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(chainPaths(), (QStringList{QStringLiteral("/users/me"), QStringLiteral("/enterprises/current"),
                                          QStringLiteral("/enterprises/2/groups/obfuscated_index"),
                                          QStringLiteral("/users/obfuscated_index")}));
    // The user request is the plain one: field options go out only with fields.
    EXPECT_TRUE(devService().log().find(QStringLiteral("GET"), QStringLiteral("/users/me"))->target.endsWith("/users/me"));

    // The home volume comes first and has no identifier. Its name is the login "kaito", while its
    // display name is the localized home folder label.
    const auto volumes = result->value();
    ASSERT_EQ(volumes.size(), 6u);
    EXPECT_TRUE(volumes[0].homeVolume());
    EXPECT_EQ(volumes[0].name(), QStringLiteral("kaito"));
    EXPECT_EQ(volumes[0].nameWithoutPrefix(), QStringLiteral("kaito"));
    EXPECT_EQ(volumes[0].displayName(), L10n::projectLabelHomeFolder());
    EXPECT_FALSE(volumes[0].identifier());
    EXPECT_EQ(volumes[1].nameWithoutPrefix(), QStringLiteral("開発プロジェクト"));

    // The result holds just the volumes; user, enterprise, members and groups are read back from
    // the shared managers.
    MCSUsersManager *users = MCSUsersManager::sharedManager();
    EXPECT_EQ(users->me()->login(), BlockLogin);
    EXPECT_EQ(users->currentEnterprise()->account(), QStringLiteral("blockdemo"));
    EXPECT_EQ(users->users().size(), 7u);
    EXPECT_EQ(GroupsManager::shared().groups().size(), 4u);
    EXPECT_EQ(GroupsManager::shared().groupByID(22)->commonName(), QStringLiteral("デザイン部"));
}

TEST_F(ProjectsUseCaseTest, AFailedRequestEndsTheChainWithTheAlertKeepingWhatWasStored)
{
    // The fault hits the second request, so one step has succeeded before the chain breaks.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current")).respondWith(503));
    const auto result = run();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    const ProjectsUseCaseError *error = &result->error();
    EXPECT_EQ(error->kind, ProjectsUseCaseError::Kind::alert);
    // Not an error of the service's own: the default text, then the error's description.
    EXPECT_TRUE(error->displayMessage().startsWith(L10n::sharedVolumesAlertGetVolumes() + QStringLiteral("\n・")))
        << error->displayMessage().toStdString();
    EXPECT_TRUE(error->error);
    EXPECT_EQ(chainPaths(), (QStringList{QStringLiteral("/users/me"), QStringLiteral("/enterprises/current")}));
    // The user from the first answer stays stored; the failure does not roll it back.
    EXPECT_EQ(MCSUsersManager::sharedManager()->me()->login(), BlockLogin);
}

TEST_F(ProjectsUseCaseTest, AnAnswerOfTheWrongShapeIsAJsonDecodeFailure)
{
    // Each case names the request that gets a bad body and how many requests go out up to and
    // including it. The user list is fourth in the chain, hence 4. Its body is sent as base64
    // text, and both an empty array and an object with an empty list are refused.
    const struct
    {
        const char *path;
        QByteArray body;
        bool obfuscated;
        int requests;
    } cases[] = {
        {"/users/me", "[1, 2]", false, 1},
        {"/enterprises/current", "\"blockdemo\"", false, 2},
        {"/users/obfuscated_index", QByteArray("[]").toBase64(), true, 4},
        {"/users/obfuscated_index", QByteArray("{\"users\": []}").toBase64(), true, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Without this the requests would add up over the cases: the second would see 1 + 2 = 3
        // paths instead of 2.
        devService().log().clear();
        const int fault = devService().faults().add(
            Fault::on(QStringLiteral("GET"), QString::fromLatin1(c.path))
                .respondWith(200, c.body, c.obfuscated ? "text/plain" : "application/json"));
        const auto result = run();
        // A fault left in place would also hit the next case: a bad user answer would end its
        // chain after one request.
        devService().faults().remove(fault);
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        const ProjectsUseCaseError *error = &result->error();
        EXPECT_EQ(error->kind, ProjectsUseCaseError::Kind::jsonDecode);
        EXPECT_EQ(error->displayMessage(), QStringLiteral("json decode"));
        EXPECT_EQ(chainPaths().size(), c.requests);
    }
}

TEST_F(ProjectsUseCaseTest, AnUnusableGroupsAnswerKeepsTheGroupsAndGoesOn)
{
    // A first load stores the enterprise's four groups.
    ASSERT_TRUE(run());
    ASSERT_EQ(GroupsManager::shared().groups().size(), 4u);
    // Neither an empty object nor an empty array replaces the stored groups, and the run still
    // succeeds, whereas a bad user list ends it with an error.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray("[]")}) {
        const int fault = devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/2/groups/obfuscated_index"))
                                                        .respondWith(200, body.toBase64(), "text/plain"));
        const auto result = run();
        devService().faults().remove(fault);
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(GroupsManager::shared().groups().size(), 4u);
    }
}

TEST_F(ProjectsUseCaseTest, HomeVolumeOnlyForAUserWithAHomeFolderAndACloudHome)
{
    // QJsonObject values are copies, so the changed user goes back into the details and the
    // details into the data, or the removal would be lost.
    devService().state().update([](QJsonObject &data) {
        QJsonObject details = data.value(QStringLiteral("user_details")).toObject();
        QJsonObject kaito = details.value(QStringLiteral("kaito")).toObject();
        kaito.remove(QStringLiteral("cloud_home"));
        details.insert(QStringLiteral("kaito"), kaito);
        data.insert(QStringLiteral("user_details"), details);
    });
    const auto result = run();
    ASSERT_TRUE(result && result->ok());
    const auto volumes = result->value();
    // One less than the usual six: the home volume is gone and a project now comes first.
    ASSERT_EQ(volumes.size(), 5u);
    EXPECT_FALSE(volumes.front().homeVolume());
}

TEST_F(ProjectsUseCaseTest, NoCompletionOnceTheUseCaseHasGone)
{
    // The delay keeps the first answer pending until the use case below has been destroyed.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).after(std::chrono::milliseconds(100)));
    int calls = 0;
    {
        // The scope ends right after the request is started, before the test waits for anything.
        ProjectsUseCase useCase;
        useCase.run([&](const ProjectsUseCase::Result &) { ++calls; });
    }
    // A status other than 0 marks the request as answered, so the check below does not pass merely
    // because the answer is still held.
    ASSERT_TRUE(waitUntil([&] {
        const auto request = devService().log().last(QStringLiteral("GET"), QStringLiteral("/users/me"));
        return request && request->status != 0;
    }));
    // The held answer arrives for nobody: no event to wait on, a short grace period shows it.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 0);
    // The chain stops too: the late user answer does not lead to the enterprise request.
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 0);
}

} // namespace
