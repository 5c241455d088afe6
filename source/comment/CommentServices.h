#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class MCSUsersManager;

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// What the comment window uses outside itself. The program fills shared() once at start; tests
// give the models they make their own.
struct CommentServices
{
    // The service's client; KVTRestClient::sharedClient() when none.
    kvt::KVTRestClient *restClient = nullptr;
    // Usage analytics, events without properties ("Comment succeeded"); dropped when none.
    std::function<void(const QString &event)> trackEvent;
    // Whether the item at a local location is a folder, decided on disk; the file's own
    // information when none (a model path is mapped to its mounted folder by the program's).
    std::function<bool(const QUrl &url)> isFolder;
    // The signed-in user, the enterprise and its users; MCSUsersManager::sharedManager() when none.
    MCSUsersManager *users = nullptr;

    kvt::KVTRestClient &client() const;
    void track(const QString &event) const;
    bool isFolderAt(const QUrl &url) const;
    MCSUsersManager &usersManager() const;

    static CommentServices &shared();
};

} // namespace ferrow
