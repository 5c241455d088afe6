/*
 * Keeps one progress row per mail operation of the manager. reload starts over, while
 * addNewOperations, run when the operation count changes, only appends rows for operations not yet
 * listed.
 */
#include "DirectItemMailProgressList.h"

namespace ferrow {

DirectItemMailProgressList::DirectItemMailProgressList(MCSDirectItemMailManager &manager, std::shared_ptr<Clock> clock,
                                                       QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_clock(std::move(clock))
{
    connect(&m_manager, &MCSDirectItemMailManager::operationCountChanged, this, &DirectItemMailProgressList::addNewOperations);
    // Nobody can be connected yet, so this first rowsChanged goes unheard; a new owner has to read
    // the rows itself.
    reload();
}

DirectItemMailProgressList::~DirectItemMailProgressList() = default;

void DirectItemMailProgressList::reload()
{
    // Each row is torn down before clear destroys it.
    for (const auto &row : m_rows)
        row->teardown();
    m_rows.clear();
    for (const auto &operation : m_manager.operations()) {
        auto row = std::make_unique<DirectItemMailProgressRow>(m_clock);
        row->configure(operation);
        m_rows.push_back(std::move(row));
    }
    Q_EMIT rowsChanged();
}

void DirectItemMailProgressList::addNewOperations()
{
    bool added = false;
    for (const auto &operation : m_manager.operations()) {
        // Existing rows stay untouched, also when the count falls; rows of operations that are
        // gone remain until reload.
        const bool shown = std::any_of(m_rows.begin(), m_rows.end(),
                                       [&](const auto &row) { return row->operation() == operation; });
        if (shown)
            continue;
        auto row = std::make_unique<DirectItemMailProgressRow>(m_clock);
        row->configure(operation);
        m_rows.push_back(std::move(row));
        added = true;
    }
    if (added)
        Q_EMIT rowsChanged();
}

// The list owns the row, so the pointer is valid only until the next reload.
DirectItemMailProgressRow *DirectItemMailProgressList::row(int index) const
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    return m_rows[size_t(index)].get();
}

} // namespace ferrow
