#pragma once

#include "vorta/Redux/State/VORTA/VORTADownloadPreparatoryState.h"

#include <QString>

namespace ferrow {

// The download window's first view while the file is staged and the folder chosen: a message,
// a spinner and Cancel.
class VORTADownloadLoadingViewModel
{
public:
    void update(const VORTADownloadPreparatoryState &state);

    const QString &messageLabelText() const { return m_messageLabelText; }
    bool shouldAnimateProgressIndicator() const { return m_shouldAnimateProgressIndicator; }
    bool shouldHideProgressIndicator() const { return m_shouldHideProgressIndicator; }
    bool shouldEnableCancelButton() const { return m_shouldEnableCancelButton; }

private:
    QString m_messageLabelText;
    bool m_shouldAnimateProgressIndicator = true;
    bool m_shouldHideProgressIndicator = true;
    bool m_shouldEnableCancelButton = true;
};

} // namespace ferrow
