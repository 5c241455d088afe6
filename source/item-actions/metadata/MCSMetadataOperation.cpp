#include "item-actions/metadata/MCSMetadataOperation.h"

#include "model/MCSNumber.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"

namespace ferrow {

const QString MetadataOperationDidFailNotification = QStringLiteral("com.brindlecove.Ferrow.MetadataOperationDidFail");

MCSMetadataOperation::MCSMetadataOperation(Kind kind, std::optional<MCSItem> item, QJsonObject parameters,
                                           kvt::KVTRestClient &client)
    : m_kind(kind)
    , m_item(std::move(item))
    , m_parameters(std::move(parameters))
    , m_client(client)
{
    setName(operationName(kind));
}

QString MCSMetadataOperation::operationName(Kind kind)
{
    switch (kind) {
    case Kind::postPropertyValue:
        return QStringLiteral("post_property_value");
    case Kind::putPropertyValue:
        return QStringLiteral("put_property_value");
    case Kind::deletePropertyValue:
        return QStringLiteral("delete_property_value");
    case Kind::patchTags:
        return QStringLiteral("patch_tag");
    }
    return {};
}

QString MCSMetadataOperation::itemID() const
{
    return m_item && m_item->identifier() ? *m_item->identifier() : QString();
}

QString MCSMetadataOperation::valueID() const
{
    const QJsonValue id = m_parameters.value(QStringLiteral("id"));
    if (id.isString())
        return id.toString();
    const auto number = MCSNumber::fromJson(id);
    return number ? number->toString() : QString();
}

void MCSMetadataOperation::main()
{
    if (isCancelled())
        return;
    // The answers come back on the main thread; the operation may be gone by then.
    const std::weak_ptr<Operation> weak = weak_from_this();
    const auto success = [weak](const QJsonValue &) {
        if (const auto self = weak.lock())
            static_cast<MCSMetadataOperation *>(self.get())->finish();
    };
    const auto done = [weak] {
        if (const auto self = weak.lock())
            static_cast<MCSMetadataOperation *>(self.get())->finish();
    };
    const auto failure = [weak, kind = m_kind](const Error &error) {
        if (const auto self = weak.lock()) {
            static_cast<MCSMetadataOperation *>(self.get())->didFail(error);
            return;
        }
        // Only a cancelled tag list's request outlives its operation: its failure still counts,
        // without the parameters that went with the operation.
        if (kind == Kind::patchTags)
            announceFailure(kind, error, {});
    };
    const bool folder = m_item && m_item->isFolder();
    switch (m_kind) {
    case Kind::postPropertyValue:
        m_client.postPropertyValuesWithItemID(itemID(), folder, m_parameters, success, failure);
        break;
    case Kind::putPropertyValue:
        m_client.putPropertyValuesWithID(valueID(), m_parameters, success, failure);
        break;
    case Kind::deletePropertyValue:
        m_client.deletePropertyValuesWithID(valueID(), done, failure);
        break;
    case Kind::patchTags:
        m_client.patchTagsWithItemID(itemID(), folder, m_parameters, success, failure);
        break;
    }
}

void MCSMetadataOperation::didFail(const Error &error)
{
    // A cancelled property-value request was aborted and says nothing more; the tag list's
    // request was left to run, so its failure still counts.
    if (m_kind == Kind::patchTags || !isCancelled())
        announceFailure(m_kind, error, m_parameters.toVariantMap());
    finish();
}

void MCSMetadataOperation::announceFailure(Kind kind, const Error &error, const QVariantMap &parameters)
{
    switch (kind) {
    case Kind::postPropertyValue:
        LOG_ERROR(QStringLiteral("[MCSPostPropertyValueOperation] Error: post property value | ") + error.debugDescription());
        break;
    case Kind::putPropertyValue:
        LOG_ERROR(QStringLiteral("[MCSPutPropertyValueOperation] Error: putPropertyValues | ") + error.debugDescription());
        break;
    case Kind::deletePropertyValue:
        LOG_ERROR(QStringLiteral("[MCSDeletePropertyValueOperation] Error | ") + error.debugDescription());
        break;
    case Kind::patchTags:
        LOG_ERROR(QStringLiteral("[MCSPatchTagsOperation] Error: patchTags | ") + error.debugDescription());
        break;
    }
    // Queued before the operation counts itself out, so the notice reaches the main thread
    // ahead of anything the emptied queue sets off.
    const QVariantMap userInfo{{QStringLiteral("error"), kvt::ferrow_localizedDescription(error).value_or(error.localizedDescription())},
                               {QStringLiteral("operation"), operationName(kind)},
                               {QStringLiteral("parameters"), parameters}};
    dispatchMain([userInfo] {
        NotificationCenter::defaultCenter().post(MetadataOperationDidFailNotification, nullptr, userInfo);
    });
}

void MCSMetadataOperation::cancelled()
{
    // Not started yet: the queue drops it without a request.
    if (!isExecuting())
        return;
    switch (m_kind) {
    case Kind::postPropertyValue:
        m_client.cancelTaskWithHTTPMethod("POST", QStringLiteral("/files/%1/property_values").arg(itemID()));
        break;
    case Kind::putPropertyValue:
        m_client.cancelTaskWithHTTPMethod("PUT", QStringLiteral("/property_values/%1").arg(valueID()));
        break;
    case Kind::deletePropertyValue:
        m_client.cancelTaskWithHTTPMethod("DELETE", QStringLiteral("/property_values/%1").arg(valueID()));
        break;
    case Kind::patchTags:
        // The service may have taken the list already: its request runs on, and a failure of it
        // is still announced, but the operation no longer counts.
        break;
    }
    finish();
}

} // namespace ferrow
