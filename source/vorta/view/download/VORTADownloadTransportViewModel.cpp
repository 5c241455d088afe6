/*
 * Holds what the transfer view shows and works it out from the download state. setContext() gives
 * the names for the message and should come before update(), which needs them again for the
 * cancelling text. Values that a phase does not set carry over from the call before.
 */
#include "vorta/view/download/VORTADownloadTransportViewModel.h"

#include "support/localization/L10n.h"

#include "core/ByteCountFormatter.h"
#include "core/Paths.h"

namespace ferrow {

void VORTADownloadTransportViewModel::setContext(const VORTAContext &context)
{
    m_context = context;
    // The folder's name, also when its URL ends in "/".
    m_messageLabelText =
        L10n::vortaMessageDownloadDownloading(context.path().name, Paths::lastComponent(context.selectedURL().path()));
}

QString VORTADownloadTransportViewModel::progressText(qint64 transported, qint64 size)
{
    ByteCountFormatter formatter;
    formatter.setCountStyle(ByteCountFormatter::CountStyle::memory);
    return formatter.string(transported) + QStringLiteral(" / ") + formatter.string(size);
}

void VORTADownloadTransportViewModel::update(const VORTADownloadState &state)
{
    // Until a folder is chosen and an operation exists there is no transfer to show, and the
    // spinner stays hidden.
    if (!std::holds_alternative<VORTADownloadPreparatoryState::SelectedDownloadFolderURL>(state.preparatoryState.state)
        || !state.operationState) {
        return;
    }
    using O = VORTADownloadOperationState;
    const auto &phase = state.operationState->operationState;
    if (const auto *transporting = std::get_if<O::Transporting>(&phase)) {
        const VORTATransportInfo &info = transporting->info;
        // With no known size there is no share to show, so the bar runs without a value and the
        // button keeps its setting.
        if (info.size <= 0) {
            m_progressIndicatorIndeterminate = true;
            m_progressLabelText.clear();
        } else {
            m_progressIndicatorIndeterminate = false;
            m_progressIndicatorDoubleValue = info.percent;
            // At 300 of 1000 bytes the button is enabled, at 1000 of 1000 it is disabled.
            m_progressLabelText = progressText(info.transportedSize, info.size);
            // Once every byte is there the download finishes on its own.
            m_shouldEnableActionButton = info.transportedSize != info.size;
        }
    } else if (std::holds_alternative<O::Canceling>(phase)) {
        m_shouldEnableActionButton = false;
        m_progressIndicatorIndeterminate = true;
        m_progressLabelText.clear();
        if (m_context)
            m_messageLabelText = L10n::vortaMessageDownloadCancelling(m_context->path().name);
    }
    // Reached in other phases as well, which show the bar with the values it last had.
    m_shouldHideProgressIndicator = false;
}

} // namespace ferrow
