#pragma once

#include "browsing/thumbnails/MCSDownloadThumbnailOperation.h"

#include "core/OperationQueue.h"

#include <QObject>

#include <memory>
#include <vector>

class MCSUsersManager;

namespace ferrow {

// The queue of list-row thumbnail downloads: at most 10 run at once, however many rows ask;
// further ones wait their turn. Rows look in the image cache before they queue anything, and
// lists cancel the downloads of rows that went away.
class MCSDownloadThumbnailOperationManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxConcurrentDownloads = 10;

    // The process's queue, made on first use (from any thread; it lives on the main thread).
    static MCSDownloadThumbnailOperationManager &shared();

    explicit MCSDownloadThumbnailOperationManager(int maxConcurrentDownloads = MaxConcurrentDownloads,
                                                  QObject *parent = nullptr);
    ~MCSDownloadThumbnailOperationManager() override;

    // A new operation, not queued.
    static std::shared_ptr<MCSDownloadThumbnailOperation> operationWithItemID(const QString &itemID,
                                                                              const QJsonObject &parameters,
                                                                              const QString &cacheKey);

    void addOperation(std::shared_ptr<MCSDownloadThumbnailOperation> operation);
    // Cancels every waiting or running download of the item, and no other.
    void cancelOperationWithItemID(const QString &itemID);
    void cancelAll();

    std::vector<std::shared_ptr<MCSDownloadThumbnailOperation>> operations() const;
    // Waiting and running operations.
    int operationCount() const;
    // A suspended queue starts no download; running ones go on.
    bool isSuspended() const { return m_queue.isSuspended(); }
    void setSuspended(bool suspended) { m_queue.setSuspended(suspended); }

    // Cancels every download whenever the signed-in account changes: its pictures belong to the
    // account that asked. Main thread.
    void cancelOnAccountChanges(MCSUsersManager *manager);

Q_SIGNALS:
    // The count changed; emitted on the thread where it changed.
    void operationCountChanged(int count);

private:
    OperationQueue m_queue;
};

} // namespace ferrow
