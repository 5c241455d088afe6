/*
 * Turns the staging state of a download into the message, spinner and Cancel settings of the
 * loading view. It visits the state variant and sets all four values together for the cases it
 * names; other cases leave the earlier values in place.
 */
#include "vorta/view/download/VORTADownloadLoadingViewModel.h"

#include "support/localization/L10n.h"

namespace ferrow {

void VORTADownloadLoadingViewModel::update(const VORTADownloadPreparatoryState &state)
{
    using S = VORTADownloadPreparatoryState;
    // Taking all four values at once keeps a setting of an earlier state from slipping into the
    // next one.
    const auto show = [this](const QString &message, bool animate, bool hide, bool enableCancel) {
        m_messageLabelText = message;
        m_shouldAnimateProgressIndicator = animate;
        m_shouldHideProgressIndicator = hide;
        m_shouldEnableCancelButton = enableCancel;
    };
    std::visit(
        [&](const auto &value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, S::Initial>) {
                show(QString(), true, false, true);
            } else if constexpr (std::is_same_v<Case, S::RequestingCopyToVORTA>) {
                show(L10n::vortaMessageDownloadResolvingPath(), true, false, true);
            } else if constexpr (std::is_same_v<Case, S::WaitingEnableDownloadingEvent>) {
                show(L10n::vortaMessageDownloadPreparing(), true, false, true);
            } else if constexpr (std::is_same_v<Case, S::FailedCopyToVORTA>) {
                // The message stays; the failure alert tells the rest.
                show(m_messageLabelText, true, true, true);
            } else if constexpr (std::is_same_v<Case, S::ReceivedEnableDownloadingEvent>) {
                // With no branch for what follows, these values last until one of the named states
                // returns.
                show(QString(), false, true, false);
            }
            // The later states keep what the event left: the folder panel is in front.
        },
        state.state);
}

} // namespace ferrow
