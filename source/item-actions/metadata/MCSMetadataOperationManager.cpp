#include "item-actions/metadata/MCSMetadataOperationManager.h"

#include "core/Log.h"

FERROW_LOG_TAG("MetadataOperationManager");

namespace ferrow {

MCSMetadataOperationManager::MCSMetadataOperationManager(ItemActionServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_queue(QStringLiteral("MetadataOperationManager"), MaxConcurrentOperationCount)
{
    connect(&m_queue, &OperationQueue::operationCountChanged, this,
            [this](int count) {
                m_operationCount.store(count);
                TLOG_INFO(QStringLiteral("operationCount: %1").arg(count));
                Q_EMIT operationCountChanged(count);
            },
            Qt::DirectConnection);
}

MCSMetadataOperationManager::~MCSMetadataOperationManager()
{
    disconnect(&m_queue, nullptr, this, nullptr);
}

MCSMetadataOperationManager &MCSMetadataOperationManager::shared()
{
    // Never destroyed: operations may still answer while the program ends.
    static auto *manager = new MCSMetadataOperationManager();
    return *manager;
}

std::vector<std::shared_ptr<MCSMetadataOperation>> MCSMetadataOperationManager::operations() const
{
    std::vector<std::shared_ptr<MCSMetadataOperation>> result;
    for (const std::shared_ptr<Operation> &operation : m_queue.operations()) {
        if (auto metadata = std::dynamic_pointer_cast<MCSMetadataOperation>(operation))
            result.push_back(std::move(metadata));
    }
    return result;
}

void MCSMetadataOperationManager::addOperation(std::shared_ptr<MCSMetadataOperation> operation)
{
    if (operation)
        m_queue.addOperation(std::move(operation));
}

void MCSMetadataOperationManager::cancelOperation(const std::shared_ptr<MCSMetadataOperation> &operation)
{
    for (const std::shared_ptr<Operation> &current : m_queue.operations()) {
        if (current == operation) {
            current->cancel();
            return;
        }
    }
}

void MCSMetadataOperationManager::cancelAll()
{
    m_queue.cancelAll();
}

std::shared_ptr<MCSMetadataOperation> MCSMetadataOperationManager::patchTagsOperationWithItem(const MCSItem &item,
                                                                                             const QJsonObject &parameters) const
{
    return std::make_shared<MCSMetadataOperation>(MCSMetadataOperation::Kind::patchTags, item, parameters,
                                                  m_services.client());
}

std::shared_ptr<MCSMetadataOperation>
MCSMetadataOperationManager::postPropertyValueOperationWithItem(const MCSItem &item, const QJsonObject &parameters) const
{
    return std::make_shared<MCSMetadataOperation>(MCSMetadataOperation::Kind::postPropertyValue, item, parameters,
                                                  m_services.client());
}

std::shared_ptr<MCSMetadataOperation>
MCSMetadataOperationManager::putPropertyValueOperationWithParameters(const QJsonObject &parameters) const
{
    return std::make_shared<MCSMetadataOperation>(MCSMetadataOperation::Kind::putPropertyValue, std::nullopt,
                                                  parameters, m_services.client());
}

std::shared_ptr<MCSMetadataOperation>
MCSMetadataOperationManager::deletePropertyValueOperationWithParameters(const QJsonObject &parameters) const
{
    return std::make_shared<MCSMetadataOperation>(MCSMetadataOperation::Kind::deletePropertyValue, std::nullopt,
                                                  parameters, m_services.client());
}

std::shared_ptr<MCSMetadataOperation>
MCSMetadataOperationManager::operationWithItem(const MCSItem &item, const MCSPropertyValueRequestParameter &request) const
{
    using Type = MCSPropertyValueRequestParameter::Type;
    switch (request.type()) {
    case Type::Post:
        return postPropertyValueOperationWithItem(item, request.parameters());
    case Type::Put:
        return putPropertyValueOperationWithParameters(request.parameters());
    case Type::Delete:
        return deletePropertyValueOperationWithParameters(request.parameters());
    }
    return nullptr;
}

} // namespace ferrow
