#pragma once

#include "vorta/Redux/State/VORTA/VORTADownloadState.h"
#include "vorta/model/VORTAContext.h"

#include <QString>

#include <optional>

namespace ferrow {

// The download window's transfer view: what is received where, the progress bar, the byte
// counts and Cancel.
class VORTADownloadTransportViewModel
{
public:
    // The transfer shown: "Downloading <name> to <folder>".
    void setContext(const VORTAContext &context);
    void update(const VORTADownloadState &state);

    // "a / b", both counted in 1,024s.
    static QString progressText(qint64 transported, qint64 size);

    const std::optional<VORTAContext> &context() const { return m_context; }
    bool shouldEnableActionButton() const { return m_shouldEnableActionButton; }
    const QString &messageLabelText() const { return m_messageLabelText; }
    const QString &progressLabelText() const { return m_progressLabelText; }
    // As the gateway reports it, 0 to 100.
    double progressIndicatorDoubleValue() const { return m_progressIndicatorDoubleValue; }
    bool progressIndicatorIndeterminate() const { return m_progressIndicatorIndeterminate; }
    bool shouldHideProgressIndicator() const { return m_shouldHideProgressIndicator; }

private:
    std::optional<VORTAContext> m_context;
    bool m_shouldEnableActionButton = false;
    QString m_messageLabelText;
    QString m_progressLabelText;
    double m_progressIndicatorDoubleValue = 0;
    bool m_progressIndicatorIndeterminate = true;
    bool m_shouldHideProgressIndicator = true;
};

} // namespace ferrow
