#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/metadata/MCSMetadataOperation.h"

#include "model/MCSPropertyValueRequestParameter.h"

#include "core/OperationQueue.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

namespace ferrow {

// The process's queue of metadata operations: at most three run at once, and the number
// waiting or running is published, so a window can wait until everything it sent is done.
class MCSMetadataOperationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int operationCount READ operationCount NOTIFY operationCountChanged)

public:
    static constexpr int MaxConcurrentOperationCount = 3;

    explicit MCSMetadataOperationManager(ItemActionServices &services = ItemActionServices::shared(),
                                         QObject *parent = nullptr);
    ~MCSMetadataOperationManager() override;

    // The program's manager, made on first use and kept for the run.
    static MCSMetadataOperationManager &shared();

    std::vector<std::shared_ptr<MCSMetadataOperation>> operations() const;
    void addOperation(std::shared_ptr<MCSMetadataOperation> operation);
    // Only an operation of this queue (the same object) is cancelled.
    void cancelOperation(const std::shared_ptr<MCSMetadataOperation> &operation);
    void cancelAll();
    int operationCount() const { return m_operationCount.load(); }

    std::shared_ptr<MCSMetadataOperation> patchTagsOperationWithItem(const MCSItem &item, const QJsonObject &parameters) const;
    std::shared_ptr<MCSMetadataOperation> postPropertyValueOperationWithItem(const MCSItem &item,
                                                                           const QJsonObject &parameters) const;
    std::shared_ptr<MCSMetadataOperation> putPropertyValueOperationWithParameters(const QJsonObject &parameters) const;
    std::shared_ptr<MCSMetadataOperation> deletePropertyValueOperationWithParameters(const QJsonObject &parameters) const;
    // The operation of the request's kind.
    std::shared_ptr<MCSMetadataOperation> operationWithItem(const MCSItem &item,
                                                           const MCSPropertyValueRequestParameter &request) const;

Q_SIGNALS:
    // Emitted on the thread where the count changed.
    void operationCountChanged(int count);

private:
    ItemActionServices &m_services;
    OperationQueue m_queue;
    std::atomic<int> m_operationCount{0};
};

} // namespace ferrow
