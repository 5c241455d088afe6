#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QThread>

FERROW_LOG_TAG("MCSDownloadThumbnailOperationManager");

namespace ferrow {

MCSDownloadThumbnailOperationManager &MCSDownloadThumbnailOperationManager::shared()
{
    static MCSDownloadThumbnailOperationManager *const manager = [] {
        auto *made = new MCSDownloadThumbnailOperationManager();
        if (auto *application = QCoreApplication::instance(); application && made->thread() != application->thread())
            made->moveToThread(application->thread());
        return made;
    }();
    return *manager;
}

MCSDownloadThumbnailOperationManager::MCSDownloadThumbnailOperationManager(int maxConcurrentDownloads, QObject *parent)
    : QObject(parent)
    , m_queue(QStringLiteral("MCSDownloadThumbnailOperationManager"), maxConcurrentDownloads, this)
{
    connect(&m_queue, &OperationQueue::operationCountChanged, this,
            &MCSDownloadThumbnailOperationManager::operationCountChanged, Qt::DirectConnection);
}

MCSDownloadThumbnailOperationManager::~MCSDownloadThumbnailOperationManager()
{
    m_queue.cancelAll();
}

std::shared_ptr<MCSDownloadThumbnailOperation>
MCSDownloadThumbnailOperationManager::operationWithItemID(const QString &itemID, const QJsonObject &parameters,
                                                          const QString &cacheKey)
{
    return std::make_shared<MCSDownloadThumbnailOperation>(itemID, parameters, cacheKey);
}

void MCSDownloadThumbnailOperationManager::addOperation(std::shared_ptr<MCSDownloadThumbnailOperation> operation)
{
    m_queue.addOperation(std::move(operation));
}

void MCSDownloadThumbnailOperationManager::cancelOperationWithItemID(const QString &itemID)
{
    for (const auto &operation : operations()) {
        if (operation->itemID() == itemID)
            operation->cancel();
    }
}

void MCSDownloadThumbnailOperationManager::cancelAll()
{
    m_queue.cancelAll();
}

std::vector<std::shared_ptr<MCSDownloadThumbnailOperation>> MCSDownloadThumbnailOperationManager::operations() const
{
    std::vector<std::shared_ptr<MCSDownloadThumbnailOperation>> result;
    for (const auto &operation : m_queue.operations()) {
        if (auto thumbnail = std::dynamic_pointer_cast<MCSDownloadThumbnailOperation>(operation))
            result.push_back(std::move(thumbnail));
    }
    return result;
}

int MCSDownloadThumbnailOperationManager::operationCount() const
{
    return m_queue.operationCount();
}

void MCSDownloadThumbnailOperationManager::cancelOnAccountChanges(MCSUsersManager *manager)
{
    connect(manager, &MCSUsersManager::accountChanged, this, [this] {
        TLOG_INFO(QStringLiteral("the account changed; cancelling every download"));
        cancelAll();
    });
}

} // namespace ferrow
