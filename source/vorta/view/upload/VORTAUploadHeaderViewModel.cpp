/*
 * Copies the batch's total and its over count into the display values, for a bar that counts
 * files, not bytes.
 */
#include "vorta/view/upload/VORTAUploadHeaderViewModel.h"

#include "vorta/Redux/State/VORTA/VORTAUploadState.h"

namespace ferrow {

void VORTAUploadHeaderViewModel::update(const VORTAUploadState &state)
{
    const qsizetype total = qsizetype(state.operations.size());
    // Before the first batch this keeps both hides flags true.
    if (total == 0)
        return;
    const int over = state.overCount();
    m_display.hidesProgress = false;
    m_display.progressMaximum = double(total);
    m_display.progressValue = double(over);
    m_display.hidesProgressText = false;
    m_display.progressText = QString::number(over) + QLatin1Char('/') + QString::number(total);
}

} // namespace ferrow
