#pragma once

#include "DirectItemMailProgressRow.h"

#include "operation/MCSDirectItemMailManager.h"

#include <QObject>

#include <memory>
#include <vector>

namespace ferrow {

// The rows of a progress list, over the shared queue of direct item mails. A mail added to the
// queue gets its row at once; a row whose mail has finished stays, with its last text, until
// the list is reloaded (when its host shows it again). Every list has rows of its own; lists
// share only the queue. Main thread only.
class DirectItemMailProgressList : public QObject
{
    Q_OBJECT

public:
    explicit DirectItemMailProgressList(MCSDirectItemMailManager &manager = MCSDirectItemMailManager::sharedManager(),
                                        std::shared_ptr<Clock> clock = {}, QObject *parent = nullptr);
    ~DirectItemMailProgressList() override;

    // The queue's mails now, each with a fresh row.
    void reload();
    int rowCount() const { return int(m_rows.size()); }
    DirectItemMailProgressRow *row(int index) const;
    bool isEmpty() const { return m_rows.empty(); }
    MCSDirectItemMailManager &manager() const { return m_manager; }

Q_SIGNALS:
    // Rows came or went.
    void rowsChanged();

private:
    void addNewOperations();

    MCSDirectItemMailManager &m_manager;
    std::shared_ptr<Clock> m_clock;
    std::vector<std::unique_ptr<DirectItemMailProgressRow>> m_rows;
};

} // namespace ferrow
