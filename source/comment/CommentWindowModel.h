#pragma once

#include "comment/CommentServices.h"
#include "comment/text/StringValidation.h"

#include "model/MCSComment.h"
#include "model/MCSItem.h"

#include "core/Error.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace ferrow {

// The decisions of one item's comment window: it loads the enterprise and the item with its
// comments, arranges them into threads, and sends new comments, replies, deletions and read
// marks. Every request puts the list into its loading state (and, but for the enterprise, the
// compose field into its sending state) and every outcome ends both before anything else
// happens. The window shows it; tests drive it alone. Main thread only.
class CommentWindowModel : public QObject
{
    Q_OBJECT

public:
    // The longest comment or reply, in characters.
    static constexpr qsizetype MaximumLength = 1000;

    // What covers the list: nothing (blank before the first load or after a failed one, or the
    // comments), the loading view, or the empty view once an item without comments is shown.
    enum class Placeholder { none, loading, empty };

    explicit CommentWindowModel(CommentServices &services = CommentServices::shared(), QObject *parent = nullptr);
    ~CommentWindowModel() override;

    // The item's local location and its path on the service, set before updateViews().
    void setUrl(const QUrl &url) { m_url = url; }
    const QUrl &url() const { return m_url; }
    void setRelativePath(const std::optional<QString> &path) { m_relativePath = path; }
    const std::optional<QString> &relativePath() const { return m_relativePath; }
    // The item's identifier and name at the service, when known: the item is then asked for by
    // its identifier, and its name is shown whatever characters it holds.
    void setItemIdentity(const std::optional<QString> &identifier, const std::optional<QString> &name)
    {
        m_itemIdentifier = identifier;
        m_itemName = name;
    }

    // "Comments | <name>": the item's name when known, else the local location's last component.
    QString windowTitle() const;
    QString fileName() const;

    // Starts the load: the enterprise, then the item with its comments.
    void updateViews();
    // Fetches the item with its comments again.
    void loadContent();

    bool isListLoading() const { return m_listLoading; }
    bool isComposeSending() const { return m_composeSending; }
    Placeholder placeholder() const;

    const std::optional<MCSItem> &item() const { return m_item; }
    // The item's identifier, empty before it is in (the header's thumbnail).
    QString itemID() const;
    const std::vector<MCSComment> &arrangedComments() const { return m_arranged; }
    // The header's count of the item's comments, replies included: empty for none.
    QString headerCountText() const;
    static QString countText(qsizetype count);
    bool needsToShowGroupIcon() const { return m_needsToShowGroupIcon; }
    bool needsToShowHonorific() const { return m_needsToShowHonorific; }

    bool showsReplyButton(int row) const;
    bool showsTrashButton(int row) const;
    // Send is possible for any text but an empty one, once the item is in and nothing is sent.
    bool canSend(const QString &text) const;

    // The compose field's Send: a text that fails the checks is named in alertRequested() and
    // stays; a good one goes out unchanged. The controls are disabled before the request
    // leaves, so a second press sends nothing.
    void send(const QString &text);
    // The reply popover's Reply: a text that fails the checks answers the popover's error line
    // and nothing is sent; otherwise none, and the reply is posted under the thread's top-level
    // comment.
    std::optional<QString> reply(const MCSComment &comment, const QString &text);
    // The user confirmed deleting: a comment with replies asks once more
    // (confirmationRequested()); then deleteComment().
    void requestDelete(const MCSComment &comment);
    void deleteComment(const MCSComment &comment);
    // A row shows the comment: an unread one is marked read on the service.
    void willDisplay(const MCSComment &comment);

    // The alert texts of failed checks, for the compose field's sheet and the reply's line.
    static QString composeValidationMessage(const StringValidationError &error);
    static QString replyValidationMessage(const StringValidationError &error);

Q_SIGNALS:
    // The busy states, the placeholder or the item changed.
    void stateChanged();
    // The list was rebuilt; `rowToReveal` is the row to scroll into view, if any.
    void commentsChanged(std::optional<int> rowToReveal);
    // An informational alert on the window.
    void alertRequested(const QString &message);
    // An informational alert, after which the window closes.
    void closeRequested(const QString &message);
    // Deleting `comment` takes its replies with it: the window asks "YES"/"NO" first.
    void confirmationRequested(const MCSComment &comment);
    // The sent text went through: the compose field empties.
    void composeCleared();

private:
    void setBusy(bool list, bool compose);
    void endBusy();
    // Ends the busy states; for an error other than a device's authorization, alerts with the
    // service's message or `defaultMessage`.
    void handleAPIError(const std::optional<Error> &error, const QString &defaultMessage);
    // An answer that is an item: replaces the item and rebuilds the list. Anything else: none.
    static std::optional<MCSItem> itemFromAnswer(const QJsonValue &answer);
    void showItem(const MCSItem &item);
    void updateViewControllers();
    void postComment(const QString &text);

    CommentServices &m_services;
    QUrl m_url;
    std::optional<QString> m_relativePath;
    std::optional<QString> m_itemIdentifier;
    std::optional<QString> m_itemName;
    std::optional<MCSItem> m_item;
    std::vector<MCSComment> m_arranged;
    bool m_listLoading = false;
    bool m_composeSending = false;
    bool m_placeholdersShown = false;
    bool m_needsToShowGroupIcon = false;
    bool m_needsToShowHonorific = false;
};

} // namespace ferrow
