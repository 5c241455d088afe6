#include "browsing/search/SearchResultActions.h"

#include "model/MCSUsersManager.h"
#include "model/MCSVolumePermissions.h"

#include <algorithm>

namespace ferrow {

std::vector<int> searchTargetRows(const QList<int> &selectedRows, int clickedRow, int rowCount)
{
    std::vector<int> rows;
    rows.reserve(size_t(selectedRows.size()) + 1);
    for (int row : selectedRows) {
        if (row >= 0 && row < rowCount)
            rows.push_back(row);
    }
    if (clickedRow >= 0 && clickedRow < rowCount)
        rows.push_back(clickedRow);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

SearchResultActionMenuState SearchResultActionMenuState::forItems(const std::vector<MCSItem> &targets)
{
    const auto state = MCSUsersManager::sharedManager()->snapshot();
    return forItems(targets, state.me, state.currentEnterprise);
}

SearchResultActionMenuState SearchResultActionMenuState::forItems(const std::vector<MCSItem> &targets,
                                                                  const std::optional<MCSUser> &me,
                                                                  const std::optional<MCSEnterprise> &enterprise)
{
    SearchResultActionMenuState state;
    if (targets.empty())
        return state;
    const MCSVolumePermissions permissions = targets.front().permissions();
    if (targets.size() == 1) {
        const bool canDownload = permissions.canDownload();
        state.finderHeading = canDownload;
        state.openItem = canDownload;
        state.openParentFolder = canDownload;
        state.itemMail = permissions.canSendItemMail(me, enterprise);
        state.shareLink = permissions.canCreateSharableLink(me, enterprise);
        state.comment = permissions.canComment();
        state.metadata = true;
        state.viewOnWeb = true;
        return state;
    }
    const bool allShareable = std::all_of(targets.begin(), targets.end(),
                                          [](const MCSItem &item) { return item.permissions().canShare(); });
    if (!allShareable) {
        state.permissionDenied = true;
        return state;
    }
    state.itemMail = permissions.canSendItemMail(me, enterprise);
    state.shareLink = permissions.canCreateSharableLink(me, enterprise);
    return state;
}

bool SearchResultActionMenuState::shows(SearchResultAction action) const
{
    switch (action) {
    case SearchResultAction::comment: return comment;
    case SearchResultAction::itemMail: return itemMail;
    case SearchResultAction::metadata: return metadata;
    case SearchResultAction::openItem: return openItem;
    case SearchResultAction::openParentFolder: return openParentFolder;
    case SearchResultAction::shareLink: return shareLink;
    case SearchResultAction::videoStreaming: return videoStreaming;
    case SearchResultAction::viewOnWeb: return viewOnWeb;
    }
    return false;
}

bool searchActionTakesSeveralItems(SearchResultAction action)
{
    return action == SearchResultAction::itemMail || action == SearchResultAction::shareLink;
}

} // namespace ferrow
