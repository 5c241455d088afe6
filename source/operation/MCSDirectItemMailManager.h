#pragma once

#include "MCSDirectItemMailOperation.h"

#include "core/OperationQueue.h"

#include <QObject>

#include <memory>
#include <vector>

namespace ferrow {

// The process's queue of direct item mails: at most three upload at once, the others wait in
// the order they were added. The progress lists and the projects window read it.
class MCSDirectItemMailManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxConcurrentOperationCount = 3;

    static MCSDirectItemMailManager &sharedManager();
    // A new operation for the mail, not queued yet.
    static std::shared_ptr<MCSDirectItemMailOperation> operationWithDirectItemMail(MCSDirectItemMail directItemMail,
                                                                                    DirectItemMailServices services = {});

    explicit MCSDirectItemMailManager(QObject *parent = nullptr);
    // Cancels what is left.
    ~MCSDirectItemMailManager() override;

    void addOperation(const std::shared_ptr<MCSDirectItemMailOperation> &operation);
    // Cancels the operation when it is this queue's; anything else is left alone.
    void cancelOperation(const MCSDirectItemMailOperation *operation);
    void cancelAll();

    // Queued and running, in queue order.
    std::vector<std::shared_ptr<MCSDirectItemMailOperation>> operations() const;
    int operationCount() const;

Q_SIGNALS:
    // On the main thread, with the count of that moment.
    void operationCountChanged(int count);

private:
    OperationQueue m_queue;
};

} // namespace ferrow
