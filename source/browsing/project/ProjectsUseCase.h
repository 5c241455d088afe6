#pragma once

#include "model/MCSVolume.h"

#include "core/Error.h"
#include "core/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GroupsManager;
class MCSUsersManager;

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// Why a load of the projects failed.
struct ProjectsUseCaseError
{
    enum class Kind {
        alert,      // a request of the chain failed; `message` is the text to show
        cancel,     // never made by the use case itself
        jsonDecode, // an answer did not have the shape the chain needs
    };

    Kind kind = Kind::alert;
    QString message;
    // The service error an alert came from, so that callers can leave device-authorization
    // errors to the application.
    std::optional<Error> error;

    static ProjectsUseCaseError alert(QString message, std::optional<Error> error = std::nullopt);
    static ProjectsUseCaseError cancel();
    static ProjectsUseCaseError jsonDecode();

    // What the window shows: the alert's message, "Canceled" or "json decode".
    QString displayMessage() const;
};

// Loads what the projects window needs, in one chain of requests, each sent when the previous
// answer has arrived and stored as soon as it arrives:
//   GET /users/me → the signed-in user of the users manager, and the volume list (the made-up
//                   home volume first when the user has a home folder, then the user's projects)
//   GET /enterprises/current → the current enterprise
//   GET /enterprises/{id}/groups/obfuscated_index → the shared group list (an unusable answer
//                   keeps the old list)
//   GET /users/obfuscated_index → the enterprise's user list; then the run succeeds
// A failed request ends the chain; nothing an earlier step stored is undone.
//
// Main thread only: the service client answers there and the managers are written there.
class ProjectsUseCase
{
public:
    using Result = ferrow::Result<std::vector<MCSVolume>, ProjectsUseCaseError>;
    using Completion = std::function<void(const Result &)>;

    ProjectsUseCase();
    ProjectsUseCase(kvt::KVTRestClient &client, MCSUsersManager *users, GroupsManager &groups);
    ~ProjectsUseCase();
    ProjectsUseCase(const ProjectsUseCase &) = delete;
    ProjectsUseCase &operator=(const ProjectsUseCase &) = delete;

    // Starts the chain and returns at once. `completion` runs at most once, on the main thread,
    // and never once this object has gone.
    void run(Completion completion);

private:
    struct Run;

    kvt::KVTRestClient &m_client;
    MCSUsersManager *m_users;
    GroupsManager &m_groups;
    // The chain's callbacks hold it weakly: the use case going away stops the chain.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace ferrow
