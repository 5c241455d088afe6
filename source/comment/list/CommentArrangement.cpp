/*
 * Pure decisions for the comment list, with no state kept between calls. The flat list goes
 * through arrange(), and its result is what showsReplyButton() must be given, since that reads the
 * end of a thread from the neighbouring row. rowToReveal() compares two lists by identifier, and
 * the trash check needs only the comment itself, the enterprise and the user.
 */
#include "comment/list/CommentArrangement.h"

#include <QSet>

namespace ferrow {

namespace {

// Two absent identifiers do not match, so a comment without one gains no replies and a user
// without one owns nothing.
bool sameIdentifier(const std::optional<MCSNumber> &a, const std::optional<MCSNumber> &b)
{
    return a && b && a->toLongLong() == b->toLongLong();
}

} // namespace

std::vector<MCSComment> CommentArrangement::arrange(const std::vector<MCSComment> &comments)
{
    std::vector<MCSComment> arranged;
    arranged.reserve(comments.size());
    for (const MCSComment &top : comments) {
        if (top.isChild())
            continue;
        std::vector<MCSComment> replies;
        // Scans the whole list again for each top-level comment, so input A, B, a1 (a reply to A)
        // gives A, a1, B. A reply to another reply matches no top-level comment and is dropped.
        for (const MCSComment &reply : comments) {
            if (reply.isChild() && sameIdentifier(reply.parentMessage()->identifier(), top.identifier()))
                replies.push_back(reply);
        }
        arranged.push_back(top.withHasChildren(!replies.empty()));
        arranged.insert(arranged.end(), replies.begin(), replies.end());
    }
    return arranged;
}

std::optional<int> CommentArrangement::rowToReveal(const std::vector<MCSComment> &previous,
                                                   const std::vector<MCSComment> &next)
{
    QSet<qint64> known;
    for (const MCSComment &comment : previous)
        known.insert(longLongValue(comment.identifier()));
    // Going backwards makes the first unknown identifier the lowest new row: from 1, 2 to 1, 3, 2
    // the answer is row 1. An empty `next` starts at -1 and skips the loop.
    for (int row = static_cast<int>(next.size()) - 1; row >= 0; --row) {
        if (!known.contains(longLongValue(next[static_cast<size_t>(row)].identifier())))
            return row;
    }
    return std::nullopt;
}

bool CommentArrangement::showsReplyButton(const std::vector<MCSComment> &arranged, int row, bool loading)
{
    if (loading || row < 0 || static_cast<size_t>(row) >= arranged.size())
        return false;
    const size_t next = static_cast<size_t>(row) + 1;
    // In A, a1, B the button shows on a1 and B but not on A, whose next row is its reply.
    return next == arranged.size() || !arranged[next].isChild();
}

bool CommentArrangement::showsTrashButton(const MCSComment &comment, bool loading,
                                          const std::optional<MCSEnterprise> &enterprise, const std::optional<MCSUser> &me)
{
    if (loading || !enterprise || !me)
        return false;
    // Missing settings, at either level, count as deletion not allowed.
    const auto &settings = enterprise->settings();
    if (!settings || !settings->comments() || !settings->comments()->deletable)
        return false;
    return comment.user() && sameIdentifier(comment.user()->identifier(), me->identifier());
}

} // namespace ferrow
