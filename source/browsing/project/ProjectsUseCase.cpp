#include "browsing/project/ProjectsUseCase.h"

#include "support/localization/L10n.h"

#include "model/GroupsManager.h"
#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonArray>

namespace ferrow {

ProjectsUseCaseError ProjectsUseCaseError::alert(QString message, std::optional<Error> error)
{
    return {Kind::alert, std::move(message), std::move(error)};
}

ProjectsUseCaseError ProjectsUseCaseError::cancel()
{
    return {Kind::cancel, {}, std::nullopt};
}

ProjectsUseCaseError ProjectsUseCaseError::jsonDecode()
{
    return {Kind::jsonDecode, {}, std::nullopt};
}

QString ProjectsUseCaseError::displayMessage() const
{
    switch (kind) {
    case Kind::alert:
        return message;
    case Kind::cancel:
        return QStringLiteral("Canceled");
    case Kind::jsonDecode:
        return QStringLiteral("json decode");
    }
    return message;
}

// One run of the chain: what it has collected so far and how it ends.
struct ProjectsUseCase::Run
{
    std::weak_ptr<int> alive;
    kvt::KVTRestClient *client;
    MCSUsersManager *users;
    GroupsManager *groups;
    Completion completion;
    std::vector<MCSVolume> volumes;

    bool stillWanted() const { return !alive.expired(); }

    void finish(const Result &result) const
    {
        if (stillWanted() && completion)
            completion(result);
    }

    // The end of the chain at any failed request.
    static kvt::KVTRestClient::Failure failure(const std::shared_ptr<Run> &run)
    {
        return [run](const Error &error) {
            if (!run->stillWanted())
                return;
            const QString fallback = L10n::sharedVolumesAlertGetVolumes();
            const QString message = kvt::ferrow_alertMessageWithDefaultMessage(error, fallback).value_or(fallback);
            run->finish(ProjectsUseCaseError::alert(message, error));
        };
    }
};

ProjectsUseCase::ProjectsUseCase()
    : ProjectsUseCase(kvt::KVTRestClient::sharedClient(), MCSUsersManager::sharedManager(), GroupsManager::shared())
{
}

ProjectsUseCase::ProjectsUseCase(kvt::KVTRestClient &client, MCSUsersManager *users, GroupsManager &groups)
    : m_client(client)
    , m_users(users)
    , m_groups(groups)
{
}

ProjectsUseCase::~ProjectsUseCase() = default;

void ProjectsUseCase::run(Completion completion)
{
    auto run = std::make_shared<Run>(Run{m_alive, &m_client, m_users, &m_groups, std::move(completion), {}});

    const auto fetchUsers = [run] {
        run->client->usersWithSuccess(
            [run](const QJsonValue &answer) {
                if (!run->stillWanted())
                    return;
                if (!answer.isArray() || answer.toArray().isEmpty()) {
                    run->finish(ProjectsUseCaseError::jsonDecode());
                    return;
                }
                run->users->setUsers(MCSUser::usersWithEntries(answer.toArray()));
                run->finish(run->volumes);
            },
            Run::failure(run));
    };

    const auto fetchGroups = [run, fetchUsers](const QString &enterpriseID) {
        if (enterpriseID.isEmpty()) {
            // No path can name the groups of an enterprise without identifier; the groups only
            // decorate the member list, so the load goes on without them.
            LOG_WARN(QStringLiteral("[ProjectFetcher][run(completion:)] the enterprise has no identifier; groups not fetched"));
            fetchUsers();
            return;
        }
        run->client->groupsWithEnterpriseID(
            enterpriseID,
            [run, fetchUsers](const QJsonValue &answer) {
                if (!run->stillWanted())
                    return;
                if (answer.isArray() && !answer.toArray().isEmpty()) {
                    std::vector<MCSGroup> groups = MCSGroup::groupsWithEntries(answer.toArray());
                    if (!groups.empty())
                        run->groups->setGroups(std::move(groups));
                }
                fetchUsers();
            },
            Run::failure(run));
    };

    const auto fetchEnterprise = [run, fetchGroups] {
        run->client->currentEnterpriseWithSuccess(
            [run, fetchGroups](const QJsonValue &answer) {
                if (!run->stillWanted())
                    return;
                if (!answer.isObject()) {
                    run->finish(ProjectsUseCaseError::jsonDecode());
                    return;
                }
                const MCSEnterprise enterprise(answer);
                run->users->setCurrentEnterprise(enterprise);
                fetchGroups(enterprise.identifier() ? enterprise.identifier()->toString() : QString());
            },
            Run::failure(run));
    };

    run->client->currentUserWithFields(
        {}, {QStringLiteral("comment_count_only")},
        [run, fetchEnterprise](const QJsonValue &answer) {
            if (!run->stillWanted())
                return;
            if (!answer.isObject()) {
                run->finish(ProjectsUseCaseError::jsonDecode());
                return;
            }
            const MCSUser user(answer);
            if (user.hasMyFolder()) {
                if (user.cloudHome())
                    run->volumes.push_back(MCSVolume::homeVolume(user.cloudHome(), user.login().value_or(QString())));
                else
                    LOG_WARN(QStringLiteral("[ProjectFetcher][run(completion:)] Could not create the home volume beacase user.cloudHome is nil."));
            }
            run->volumes.insert(run->volumes.end(), user.volumes().begin(), user.volumes().end());
            run->users->setMe(user);
            LOG_DEBUG(QStringLiteral("me: ") + user.description());
            fetchEnterprise();
        },
        Run::failure(run));
}

} // namespace ferrow
