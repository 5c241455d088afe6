#pragma once

#include "model/MCSEnterprise.h"
#include "model/MCSItem.h"
#include "model/MCSUser.h"

#include <QList>

#include <vector>

namespace ferrow {

// What an entry of the search results' action menu (or a double click) asks the window to do.
enum class SearchResultAction { comment, itemMail, metadata, openItem, openParentFolder, shareLink, videoStreaming, viewOnWeb };

// The rows an action applies to: the selected rows plus the clicked row (-1: none), each once,
// in ascending order; rows outside 0..rowCount-1 are dropped.
std::vector<int> searchTargetRows(const QList<int> &selectedRows, int clickedRow, int rowCount);

// Which entries the action menu shows for the target items. The permissions are those of the
// first item; several items need the share permission on every one of them.
struct SearchResultActionMenuState
{
    bool finderHeading = false; // heading over the two open entries, with its separator
    bool openItem = false;
    bool openParentFolder = false;
    bool itemMail = false;
    bool metadata = false;
    bool comment = false;
    bool viewOnWeb = false;
    bool videoStreaming = false;
    bool shareLink = false;
    bool permissionDenied = false;

    // With the signed-in user and enterprise, or the given ones.
    static SearchResultActionMenuState forItems(const std::vector<MCSItem> &targets);
    static SearchResultActionMenuState forItems(const std::vector<MCSItem> &targets, const std::optional<MCSUser> &me,
                                                const std::optional<MCSEnterprise> &enterprise);

    bool shows(SearchResultAction action) const;

    friend bool operator==(const SearchResultActionMenuState &, const SearchResultActionMenuState &) = default;
};

// Whether an action can take several items at once (item mail and share link take them all;
// every other action works on one item and tells the user so).
bool searchActionTakesSeveralItems(SearchResultAction action);

} // namespace ferrow
