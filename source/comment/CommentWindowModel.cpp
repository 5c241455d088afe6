/*
 * Runs the requests behind one item's comment window and holds the state the window shows.
 * updateViews() fetches the enterprise, whose settings affect how comments appear, and then
 * loadContent() fetches the item; showItem() arranges its comments and signals the new list.
 * Sending, replying and deleting lead back there, by showing the item in the answer or by loading
 * it again. Answers can arrive after the model is gone, so the callbacks that need it hold it
 * through a QPointer and check that before use.
 */
#include "comment/CommentWindowModel.h"

#include "comment/list/CommentArrangement.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>

FERROW_LOG_TAG("Comment");

namespace ferrow {

CommentWindowModel::CommentWindowModel(CommentServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

CommentWindowModel::~CommentWindowModel() = default;

QString CommentWindowModel::fileName() const
{
    if (m_itemName)
        return *m_itemName;
    return m_url.isEmpty() ? QString() : QFileInfo(m_url.path()).fileName();
}

QString CommentWindowModel::windowTitle() const
{
    return L10n::commentWindowTitle() + QStringLiteral(" | ") + fileName();
}

CommentWindowModel::Placeholder CommentWindowModel::placeholder() const
{
    // Loading wins over the empty view, so reloading an item without comments shows the loading
    // view until the answer is in.
    if (m_listLoading)
        return Placeholder::loading;
    // "No comments yet" only of an item that came: after a failed load the alert says why.
    if (m_placeholdersShown && m_item && m_arranged.empty())
        return Placeholder::empty;
    return Placeholder::none;
}

QString CommentWindowModel::itemID() const
{
    return m_item ? m_item->identifier().value_or(QString()) : QString();
}

QString CommentWindowModel::countText(qsizetype count)
{
    if (count <= 0)
        return {};
    if (count == 1)
        return L10n::commentWindowHeaderLabelComment(1);
    return L10n::commentWindowHeaderLabelComments(count);
}

QString CommentWindowModel::headerCountText() const
{
    return m_item ? countText(static_cast<qsizetype>(m_item->comments().size())) : QString();
}

bool CommentWindowModel::showsReplyButton(int row) const
{
    return CommentArrangement::showsReplyButton(m_arranged, row, m_listLoading);
}

bool CommentWindowModel::showsTrashButton(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_arranged.size())
        return false;
    const MCSUsersManager &users = m_services.usersManager();
    return CommentArrangement::showsTrashButton(m_arranged[static_cast<size_t>(row)], m_listLoading,
                                                users.currentEnterprise(), users.me());
}

// Only the compose flag counts here: when updateViews() fetches the enterprise again for an item
// already shown, just the list is busy and sending stays possible.
bool CommentWindowModel::canSend(const QString &text) const
{
    return !text.isEmpty() && m_item.has_value() && !m_composeSending;
}

// The flags are only raised here, not lowered: setBusy(true, false) while a comment is being sent
// leaves m_composeSending true.
void CommentWindowModel::setBusy(bool list, bool compose)
{
    m_listLoading = m_listLoading || list;
    m_composeSending = m_composeSending || compose;
    Q_EMIT stateChanged();
}

void CommentWindowModel::endBusy()
{
    m_listLoading = false;
    m_composeSending = false;
    Q_EMIT stateChanged();
}

void CommentWindowModel::updateViews()
{
    setBusy(true, false);
    QPointer<CommentWindowModel> self(this);
    m_services.client().currentEnterpriseWithSuccess(
        [self](const QJsonValue &answer) {
            if (!self)
                return;
            if (answer.isObject())
                self->m_services.usersManager().setCurrentEnterprise(MCSEnterprise(answer));
            // Lowered before loadContent(), which returns without a request when it has no
            // location or path; the list would otherwise stay in its loading state.
            // updateViewControllers() then signals the change.
            self->m_listLoading = false;
            self->updateViewControllers();
            self->loadContent();
        },
        [self](const Error &error) {
            TLOG_ERROR(QStringLiteral("Fails to get enterprise: ") + error.debugDescription());
            // Without the enterprise no comment is fetched: saying so beats a blank window.
            if (self)
                self->handleAPIError(error, L10n::commentAlertGetComments());
        });
}

// The identifier is the known one if it is set and not empty; otherwise it is derived from the
// relative path, by one function for folders and another for files. The early returns come before
// setBusy(), so they leave no busy state to undo.
void CommentWindowModel::loadContent()
{
    if (m_url.isEmpty())
        return;
    const bool folder = m_services.isFolderAt(m_url);
    QString identifier;
    if (m_itemIdentifier && !m_itemIdentifier->isEmpty()) {
        identifier = *m_itemIdentifier;
    } else {
        if (!m_relativePath)
            return;
        // Composed form makes both spellings of a name give one identifier: an e followed by
        // U+0301 becomes the single character U+00E9.
        const QString path = m_relativePath->normalized(QString::NormalizationForm_C);
        if (path.isEmpty())
            return;
        identifier = folder ? kvt::KVTRestClient::folderIDForPath(path) : kvt::KVTRestClient::fileIDForPath(path);
    }
    setBusy(true, true);
    QPointer<CommentWindowModel> self(this);
    m_services.client().itemWithID(
        identifier, folder, {QStringLiteral("comments")}, {},
        [self](const QJsonValue &answer) {
            if (!self)
                return;
            const std::optional<MCSItem> item = itemFromAnswer(answer);
            if (!item) {
                // Whatever came is no item: say so rather than stay busy forever.
                TLOG_ERROR(QStringLiteral("the answer for the item is not an item."));
                self->endBusy();
                Q_EMIT self->alertRequested(L10n::commentAlertGetComments());
                return;
            }
            self->endBusy();
            // An item with volumes is not shown: the window is told to close with a message, and
            // m_item keeps what it held before.
            if (!item->volumes().empty()) {
                Q_EMIT self->closeRequested(L10n::commentAlertNotAvailableForProjectFolders());
                return;
            }
            self->showItem(*item);
        },
        [self](const Error &error) {
            TLOG_ERROR(QStringLiteral("failure to get a item. ") + error.debugDescription());
            if (self)
                self->handleAPIError(error, L10n::commentAlertGetComments());
        });
}

// An empty identifier is refused as well, because itemID() feeds the later requests. An answer
// such as {} is therefore no item, and the callers reload or alert instead.
std::optional<MCSItem> CommentWindowModel::itemFromAnswer(const QJsonValue &answer)
{
    if (!answer.isObject())
        return std::nullopt;
    MCSItem item(answer);
    if (!item.identifier() || item.identifier()->isEmpty())
        return std::nullopt;
    return item;
}

void CommentWindowModel::showItem(const MCSItem &item)
{
    // Copied before m_arranged is replaced, since rowToReveal() needs the old list beside the new
    // one. Both m_item and m_arranged are in place before the first signal, so a handler of
    // stateChanged() already reads the new comments.
    const std::vector<MCSComment> previous = m_arranged;
    m_item = item;
    m_arranged = CommentArrangement::arrange(item.comments());
    updateViewControllers();
    Q_EMIT commentsChanged(CommentArrangement::rowToReveal(previous, m_arranged));
}

// Settings missing from the enterprise leave both display flags as they were. Once this has run,
// m_placeholdersShown stays true, which lets an item without comments show the empty view.
void CommentWindowModel::updateViewControllers()
{
    if (const auto enterprise = m_services.usersManager().currentEnterprise(); enterprise && enterprise->settings()) {
        if (const auto &entire = enterprise->settings()->entire()) {
            m_needsToShowGroupIcon = entire->showGroupIcon;
            m_needsToShowHonorific = entire->withSama;
        }
    }
    m_placeholdersShown = true;
    Q_EMIT stateChanged();
}

// The busy states end first, so the paths without an alert, for no error or for a device
// authorization error, still free the controls.
void CommentWindowModel::handleAPIError(const std::optional<Error> &error, const QString &defaultMessage)
{
    endBusy();
    if (!error)
        return;
    TLOG_ERROR(QStringLiteral("Web API Error: ") + error->debugDescription());
    if (kvt::isDeviceAuthorizationError(*error))
        return;
    const QString message = kvt::ferrow_alertMessageWithDefaultMessage(*error, defaultMessage).value_or(defaultMessage);
    TLOG_ERROR(QStringLiteral("Error message: ") + message);
    Q_EMIT alertRequested(message);
}

QString CommentWindowModel::composeValidationMessage(const StringValidationError &error)
{
    if (error.kind == StringValidationError::Kind::invalidLength)
        return L10n::commentAlertMessageTooLong(error.maximum);
    return L10n::commentAlertFoundInvalidString(error.characters);
}

QString CommentWindowModel::replyValidationMessage(const StringValidationError &error)
{
    if (error.kind == StringValidationError::Kind::invalidLength)
        return L10n::commentReplyAlertMessageTooLong(error.maximum);
    return L10n::commentReplyAlertFoundInvalidString(error.characters);
}

// canSend() is asked again here, so the rule holds whatever control the call came from.
// postComment() also depends on it, because it reads m_item without a check of its own.
void CommentWindowModel::send(const QString &text)
{
    if (!canSend(text))
        return;
    if (const auto error = StringValidation::validate(text, MaximumLength)) {
        Q_EMIT alertRequested(composeValidationMessage(*error));
        return;
    }
    postComment(text);
}

void CommentWindowModel::postComment(const QString &text)
{
    setBusy(true, true);
    QPointer<CommentWindowModel> self(this);
    // Held apart from self so that the outcome is tracked even when the model has gone. The
    // callbacks keep it by reference, so the services have to outlive the request, not just the
    // model.
    CommentServices &services = m_services;
    services.client().addCommentWithItemID(
        itemID(), m_item->isFolder(), QJsonObject{{QStringLiteral("message"), text}},
        [self, &services](const QJsonValue &answer) {
            services.track(QStringLiteral("Comment succeeded"));
            LOG_INFO(QStringLiteral("[CommentComposeViewController] Success to send"));
            if (!self)
                return;
            self->endBusy();
            // The field is emptied only on success, so a failed send keeps the user's text.
            Q_EMIT self->composeCleared();
            if (const auto item = itemFromAnswer(answer))
                self->showItem(*item);
            else
                self->loadContent();
        },
        [self, &services](const Error &error) {
            services.track(QStringLiteral("Comment failed"));
            LOG_ERROR(QStringLiteral("[CommentComposeViewController] Faild to send a comment: ") + error.debugDescription());
            if (self)
                self->handleAPIError(error, L10n::commentAlertSendComments());
        });
}

// The returned text covers only the checks made before sending; the request is still running at
// the return, and its failure arrives through alertRequested(). Replying to comment 12 whose
// parent is 7 posts under 7, and so does replying to 7 itself.
std::optional<QString> CommentWindowModel::reply(const MCSComment &comment, const QString &text)
{
    if (const auto error = StringValidation::validate(text, MaximumLength))
        return replyValidationMessage(*error);
    if (!m_item)
        return std::nullopt;
    // Threads are one level deep: a reply to a reply joins the thread's top-level comment.
    const std::optional<MCSNumber> thread = comment.parentMessage() ? comment.parentMessage()->identifier() : comment.identifier();
    setBusy(true, true);
    QPointer<CommentWindowModel> self(this);
    m_services.client().replyCommentWithItemID(
        itemID(), m_item->isFolder(), thread ? QString::number(thread->toLongLong()) : QString(), text,
        [self](const QJsonValue &answer) {
            if (!self)
                return;
            self->endBusy();
            if (const auto item = itemFromAnswer(answer))
                self->showItem(*item);
            else
                self->loadContent();
        },
        [self](const Error &error) {
            TLOG_ERROR(QStringLiteral("Failed to replay comment. ") + error.debugDescription());
            if (self)
                self->handleAPIError(error, L10n::commentAlertReplyComment());
        });
    return std::nullopt;
}

void CommentWindowModel::requestDelete(const MCSComment &comment)
{
    if (comment.hasChildren())
        Q_EMIT confirmationRequested(comment);
    else
        deleteComment(comment);
}

void CommentWindowModel::deleteComment(const MCSComment &comment)
{
    setBusy(true, true);
    QPointer<CommentWindowModel> self(this);
    const QString identifier = comment.identifier() ? QString::number(comment.identifier()->toLongLong()) : QString();
    m_services.client().deleteCommentWithCommentID(
        identifier,
        [self] {
            if (!self)
                return;
            self->endBusy();
            self->loadContent();
        },
        [self](const Error &error) {
            TLOG_ERROR(QStringLiteral("failure to delete a comment ") + error.debugDescription());
            if (!self)
                return;
            self->handleAPIError(error, L10n::commentAlertDeleteComments());
            // Reloaded after a failure too, so the list shows what the service holds now, for
            // instance when the comment was already gone. handleAPIError() has ended the busy
            // states by then, and loadContent() raises them again.
            self->loadContent();
        });
}

// An unset unread mark counts as read, and a comment without an identifier can't be named to the
// service, so neither sends anything. No busy state is raised, which keeps the list usable while
// rows scroll into view.
void CommentWindowModel::willDisplay(const MCSComment &comment)
{
    if (!m_item || !comment.unread() || !comment.unread()->toBool() || !comment.identifier())
        return;
    // Marking read is a courtesy to the author's counters: its outcome changes nothing here.
    m_services.client().userReadCommentWithItemID(itemID(), m_item->isFolder(),
                                                  QString::number(comment.identifier()->toLongLong()),
                                                  [](const QJsonValue &) {}, [](const Error &) {});
}

} // namespace ferrow
