#pragma once

#include "model/MCSItem.h"

#include "core/Error.h"
#include "core/Operation.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// Posted on the main thread when a metadata operation's request failed. User info: "error"
// (the error's description), "operation" (operationName()) and "parameters" (the operation's
// parameters, a QVariantMap; empty when the operation no longer exists).
extern const QString MetadataOperationDidFailNotification;

// One change of an item's metadata sent in the background: a property value created, changed
// or removed, or the whole tag list replaced. It counts as running until its request has been
// answered or it is cancelled, so a queue of width three has at most three requests in flight
// that it still waits for.
//
// A failure is logged and announced by MetadataOperationDidFailNotification, posted before the
// operation finishes, so that whoever waits for the queue to empty sees the failure first.
// Cancelling a running operation finishes it at once, so the queue counts it out then. A
// property-value operation aborts its request (no notice follows); a tag operation's request is
// left to run, since the service may already have taken the list, and its failure is still
// announced (with empty parameters when the operation is gone by then).
class MCSMetadataOperation : public Operation
{
public:
    enum class Kind { postPropertyValue, putPropertyValue, deletePropertyValue, patchTags };

    // Post and patch act on `item`; put and delete on the value named by the "id" parameter.
    MCSMetadataOperation(Kind kind, std::optional<MCSItem> item, QJsonObject parameters, kvt::KVTRestClient &client);

    Kind kind() const { return m_kind; }
    const std::optional<MCSItem> &item() const { return m_item; }
    const QJsonObject &parameters() const { return m_parameters; }
    bool isAsynchronous() const override { return true; }

    // "post_property_value", "put_property_value", "delete_property_value" or "patch_tag".
    static QString operationName(Kind kind);

protected:
    void main() override;
    void cancelled() override;

private:
    QString itemID() const;
    // The "id" parameter as a path value.
    QString valueID() const;
    void didFail(const Error &error);
    // Logs the failure and posts MetadataOperationDidFailNotification on the main thread.
    static void announceFailure(Kind kind, const Error &error, const QVariantMap &parameters);

    const Kind m_kind;
    const std::optional<MCSItem> m_item;
    const QJsonObject m_parameters;
    kvt::KVTRestClient &m_client;
};

} // namespace ferrow
