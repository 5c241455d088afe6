/*
 * Runs direct item mails through one operation queue and lets callers add, look up and cancel
 * them. Operations are made unqueued by operationWithDirectItemMail() and start their way only
 * with addOperation(). Changes in the queue's count are passed on as this object's own signal.
 */
#include "MCSDirectItemMailManager.h"

namespace ferrow {

MCSDirectItemMailManager &MCSDirectItemMailManager::sharedManager()
{
    // Created on first use and never deleted, so its destructor does not run at exit. As a QObject
    // it belongs to the thread of that first call.
    static MCSDirectItemMailManager *manager = new MCSDirectItemMailManager;
    return *manager;
}

std::shared_ptr<MCSDirectItemMailOperation> MCSDirectItemMailManager::operationWithDirectItemMail(
    MCSDirectItemMail directItemMail, DirectItemMailServices services)
{
    return MCSDirectItemMailOperation::create(std::move(directItemMail), std::move(services));
}

// The count is read anew on delivery, so a delayed signal carries the current number instead of an
// outdated one.
MCSDirectItemMailManager::MCSDirectItemMailManager(QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("MCSDirectItemMailManager.operationQueue"), MaxConcurrentOperationCount)
{
    // The queue counts on whatever thread an operation came or went; its listeners draw.
    connect(&m_queue, &OperationQueue::operationCountChanged, this,
            [this](int) { Q_EMIT operationCountChanged(m_queue.operationCount()); });
}

MCSDirectItemMailManager::~MCSDirectItemMailManager()
{
    m_queue.cancelAll();
}

void MCSDirectItemMailManager::addOperation(const std::shared_ptr<MCSDirectItemMailOperation> &operation)
{
    m_queue.addOperation(operation);
}

void MCSDirectItemMailManager::cancelOperation(const MCSDirectItemMailOperation *operation)
{
    if (!operation)
        return;
    // Operations are matched by address alone; the pointer passed in is not dereferenced.
    for (const auto &queued : m_queue.operations()) {
        if (queued.get() == operation) {
            queued->cancel();
            return;
        }
    }
}

void MCSDirectItemMailManager::cancelAll()
{
    for (const auto &operation : m_queue.operations())
        operation->cancel();
}

std::vector<std::shared_ptr<MCSDirectItemMailOperation>> MCSDirectItemMailManager::operations() const
{
    std::vector<std::shared_ptr<MCSDirectItemMailOperation>> result;
    for (const auto &operation : m_queue.operations()) {
        if (auto mail = std::dynamic_pointer_cast<MCSDirectItemMailOperation>(operation))
            result.push_back(std::move(mail));
    }
    return result;
}

int MCSDirectItemMailManager::operationCount() const
{
    return m_queue.operationCount();
}

} // namespace ferrow
