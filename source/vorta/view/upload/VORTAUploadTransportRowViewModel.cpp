/*
 * Turns one file's operation state into the values its list row shows and the action its button
 * stands for. update() keeps a copy of the operation and writes over the display left by earlier
 * calls, so whatever a branch does not set comes from the state before. A row that goes to another
 * file therefore needs reset() before update(). buttonAction() decides from the kept operation,
 * not from the display.
 */
#include "vorta/view/upload/VORTAUploadTransportRowViewModel.h"

#include "support/localization/L10n.h"

#include "core/ByteCountFormatter.h"

#include <QFileInfo>

namespace ferrow {

namespace {

using Operation = VORTAUploadOperationState;

// The file's size now; "" when it cannot be read.
QString fileSizeText(const QUrl &url)
{
    // A URL that is not a local file gives an empty path, so it ends in "" as well.
    const QFileInfo file(url.toLocalFile());
    return file.exists() ? VORTAUploadTransportRowViewModel::sizeText(file.size()) : QString();
}

} // namespace

QString VORTAUploadTransportRowViewModel::sizeText(qint64 bytes)
{
    ByteCountFormatter formatter;
    formatter.setCountStyle(ByteCountFormatter::CountStyle::memory);
    return formatter.string(bytes);
}

void VORTAUploadTransportRowViewModel::reset()
{
    // m_operation is not touched here, so buttonAction() answers for the former file until the
    // next update().
    m_display.buttonImage = ButtonImage::trash;
    m_display.hidesButton = true;
    m_display.enablesButton = false;
    m_display.progressValue = 0;
    m_display.progressIndeterminate = false;
    m_display.hidesProgress = true;
}

void VORTAUploadTransportRowViewModel::update(const VORTAUploadOperationState &operation)
{
    m_operation = operation;
    Display &d = m_display;
    d.primaryText = operation.context.selectedURL().fileName();
    const QString size = fileSizeText(operation.context.selectedURL());

    // The chain has no final else: a state type added to the variant without a branch here still
    // compiles and keeps the row.
    std::visit(
        [&](const auto &state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, Operation::Initial>) {
                d.secondaryText = L10n::vortaMessageUploadWaiting(size);
                d.buttonImage = ButtonImage::trash;
                d.hidesButton = false;
                d.enablesButton = true;
            } else if constexpr (std::is_same_v<State, Operation::Transporting>) {
                // Without transport info the row stays as the previous state left it.
                if (!operation.transportInfo)
                    return;
                const VORTATransportInfo &info = *operation.transportInfo;
                d.hidesProgress = false;
                // A size below 1 gives no total to measure against, so the bar turns indeterminate
                // and the text is cleared.
                if (info.size >= 1) {
                    d.secondaryText = sizeText(info.transportedSize) + QStringLiteral(" / ") + sizeText(info.size);
                    d.buttonImage = ButtonImage::cancel;
                    // At 2048 of 2048 bytes the button is disabled, though buttonAction() still
                    // gives cancelOperation until the state changes.
                    d.enablesButton = info.size != info.transportedSize;
                    d.progressIndeterminate = false;
                    d.progressValue = double(info.percent);
                } else {
                    d.secondaryText.clear();
                    d.progressIndeterminate = true;
                }
            } else if constexpr (std::is_same_v<State, Operation::RequestingMoveToTAMBLE>
                                 || std::is_same_v<State, Operation::WaitingFinishUploadingEvent>) {
                d.secondaryText = L10n::vortaMessageUploadDataTransportCompleted(size);
                // hidesButton is left alone, so a button on show stays in place, disabled.
                d.enablesButton = false;
                d.hidesProgress = true;
                d.progressIndeterminate = false;
            } else if constexpr (std::is_same_v<State, Operation::Completed>) {
                d.secondaryText = L10n::vortaMessageUploadCompleted(size);
                d.hidesButton = true;
                d.hidesProgress = true;
            } else if constexpr (std::is_same_v<State, Operation::Canceling>) {
                d.secondaryText = L10n::vortaMessageUploadCancelling(size);
                d.enablesButton = false;
                d.hidesProgress = true;
                d.progressIndeterminate = true;
            } else if constexpr (std::is_same_v<State, Operation::Canceled>) {
                d.secondaryText = L10n::vortaMessageUploadCanceled(size);
                d.hidesButton = true;
                d.hidesProgress = true;
                d.progressIndeterminate = true;
            } else if constexpr (std::is_same_v<State, Operation::Failed>) {
                d.secondaryText = L10n::vortaMessageUploadFailed(size);
                d.hidesButton = true;
                // progressValue keeps its last percent behind the hidden bar until reset() sets it
                // to 0.
                d.hidesProgress = true;
            }
            // requestingTransport, receivedFinishUploadingEvent and cancelError keep the row.
        },
        operation.operationState);
}

VORTAUploadTransportRowViewModel::ButtonAction VORTAUploadTransportRowViewModel::buttonAction() const
{
    if (!m_operation)
        return ButtonAction::none;
    if (std::holds_alternative<Operation::Initial>(m_operation->operationState))
        return ButtonAction::deleteOperation;
    if (std::holds_alternative<Operation::Transporting>(m_operation->operationState))
        return ButtonAction::cancelOperation;
    // A requested transport ends here too: the row may still show the trash button from Initial,
    // but its action is none.
    return ButtonAction::none;
}

} // namespace ferrow
