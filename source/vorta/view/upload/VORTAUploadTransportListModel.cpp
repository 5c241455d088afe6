/*
 * Compares the batch's context ids with those kept from the last update.
 */
#include "vorta/view/upload/VORTAUploadTransportListModel.h"

#include "vorta/Redux/State/VORTA/VORTAUploadState.h"

namespace ferrow {

bool VORTAUploadTransportListModel::update(const VORTAUploadState &state)
{
    QStringList ids;
    ids.reserve(qsizetype(state.operations.size()));
    for (const VORTAUploadOperationState &operation : state.operations)
        ids.append(operation.context.id());
    // Order counts too: the same ids in another order return true.
    if (ids == m_contextIDs)
        return false;
    m_contextIDs = std::move(ids);
    return true;
}

} // namespace ferrow
