#include "KVTRestClient.h"

#include "KVTEndpointPath.h"

namespace kvt {

namespace {

KVTRestClient::Success ignoringBody(KVTRestClient::VoidSuccess success)
{
    return [success = std::move(success)](const QJsonValue &) { success(); };
}

} // namespace

void KVTRestClient::addCommentWithItemID(const QString &itemID, bool folder, const QJsonObject &parameters,
                                         Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(folder)).text(u"/").segment(itemID, "item identifier")
        .text(u"/comment?fields_options=comment_sort");
    if (path.check(failure))
        patch(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::replyCommentWithItemID(const QString &itemID, bool folder, const QString &parentID,
                                           const QString &message, Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(folder)).text(u"/").segment(itemID, "item identifier").text(u"/comment")
        .require(parentID, "parent comment").require(message, "message");
    if (path.check(failure)) {
        patch(path.path(), QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("parent_id"), parentID}},
              std::move(success), std::move(failure));
    }
}

void KVTRestClient::userReadCommentWithItemID(const QString &itemID, bool folder, const QString &messageID,
                                              Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(folder)).text(u"/").segment(itemID, "item identifier").text(u"/comments/")
        .segment(messageID, "comment identifier").text(u"/read");
    if (path.check(failure))
        put(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::deleteCommentWithCommentID(const QString &commentID, VoidSuccess success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/comments/").segment(commentID, "comment identifier");
    if (path.check(failure))
        del(path.path(), std::nullopt, ignoringBody(std::move(success)), std::move(failure));
}

void KVTRestClient::postItemMailWithParameters(const QJsonObject &parameters, Success success, Failure failure)
{
    post(QStringLiteral("/item_mails"), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::putItemMailWithIdentifier(const QString &itemMailID, const QJsonObject &parameters,
                                              Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/item_mails/").segment(itemMailID, "item mail identifier");
    if (path.check(failure))
        put(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::addressesWithSuccess(Success success, Failure failure)
{
    get(QStringLiteral("/addresses"), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::addressGroupsWithSuccess(Success success, Failure failure)
{
    get(QStringLiteral("/address_groups"), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::patchTagsWithItemID(const QString &itemID, bool folder, const QJsonObject &parameters,
                                        Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(folder)).text(u"/").segment(itemID, "item identifier").text(u"/tags");
    if (path.check(failure))
        patch(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::postPropertyValuesWithItemID(const QString &itemID, bool, const QJsonObject &parameters,
                                                 Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/property_values");
    if (path.check(failure))
        post(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::putPropertyValuesWithID(const QString &valueID, const QJsonObject &parameters, Success success,
                                            Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/property_values/").segment(valueID, "property value identifier");
    if (path.check(failure))
        put(path.path(), parameters, std::move(success), std::move(failure));
}

void KVTRestClient::deletePropertyValuesWithID(const QString &valueID, VoidSuccess success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/property_values/").segment(valueID, "property value identifier");
    if (path.check(failure))
        del(path.path(), std::nullopt, ignoringBody(std::move(success)), std::move(failure));
}

} // namespace kvt
