/*
 * Turns the batch's counts into the button's role, title and enabled flag, recomputed together on
 * each update so that none lags behind the others.
 */
#include "vorta/view/upload/VORTAUploadFooterViewModel.h"

#include "vorta/Redux/State/VORTA/VORTAUploadState.h"

#include "support/localization/L10n.h"

namespace ferrow {

VORTAUploadFooterViewModel::VORTAUploadFooterViewModel()
    : m_buttonTitle(L10n::vortaCancelAll())
{
}

void VORTAUploadFooterViewModel::update(const VORTAUploadState &state)
{
    const int total = int(state.operations.size());
    m_enablesButton = total != 0;
    // With 3 files, 2 over gives cancelAll and 3 over gives close.
    m_role = state.overCount() == total ? Role::close : Role::cancelAll;
    m_buttonTitle = m_role == Role::close ? L10n::close() : L10n::vortaCancelAll();
}

} // namespace ferrow
