/*
 * Resolves the comment window's outside dependencies at the moment of each call: the member if it
 * is set, otherwise a fallback, so a member filled in later still takes effect.
 */
#include "comment/CommentServices.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include <QFileInfo>

namespace ferrow {

kvt::KVTRestClient &CommentServices::client() const
{
    return restClient ? *restClient : kvt::KVTRestClient::sharedClient();
}

void CommentServices::track(const QString &event) const
{
    if (trackEvent)
        trackEvent(event);
}

bool CommentServices::isFolderAt(const QUrl &url) const
{
    if (isFolder)
        return isFolder(url);
    // Without the hook, a location that isn't local counts as no folder.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

MCSUsersManager &CommentServices::usersManager() const
{
    return users ? *users : *MCSUsersManager::sharedManager();
}

CommentServices &CommentServices::shared()
{
    static CommentServices services;
    return services;
}

} // namespace ferrow
