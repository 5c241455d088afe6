#pragma once

#include "model/MCSComment.h"
#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"

#include <optional>
#include <vector>

namespace ferrow {

// The comment list's order and what its rows offer. Threads are one level deep: each top-level
// comment, in the service's order, is followed by its replies in the service's order.
class CommentArrangement
{
public:
    // The display order of the service's comments. Top-level comments with replies come back
    // with hasChildren() set. A reply whose comment is not among them is left out.
    static std::vector<MCSComment> arrange(const std::vector<MCSComment> &comments);

    // The row to scroll to after the list changed from `previous` to `next`: the last row whose
    // comment is new. None when nothing was added (a deletion or a reload without news).
    static std::optional<int> rowToReveal(const std::vector<MCSComment> &previous, const std::vector<MCSComment> &next);

    // Reply shows on the last row of a thread (the table's last row included), never while a
    // request runs.
    static bool showsReplyButton(const std::vector<MCSComment> &arranged, int row, bool loading);

    // Trash shows on the signed-in user's own comments where the enterprise allows deleting
    // comments, never while a request runs. "Own" is decided by the user identifier: every user
    // of an enterprise shares its account identifier.
    static bool showsTrashButton(const MCSComment &comment, bool loading, const std::optional<MCSEnterprise> &enterprise,
                                 const std::optional<MCSUser> &me);
};

} // namespace ferrow
