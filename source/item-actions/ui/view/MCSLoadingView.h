#pragma once

#include "item-actions/ui/view/MCSDebuggingView.h"

class QLabel;
class QProgressBar;

namespace ferrow {

// The overlay that covers a window's panes while a request runs: a spinning indicator, and a
// bar and a label for windows that tell how far they are.
class MCSLoadingView : public MCSDebuggingView
{
    Q_OBJECT

public:
    explicit MCSLoadingView(QWidget *parent = nullptr);

    // Lays the view over all of `view`, covering it as it resizes.
    void setupConstraintsOnView(QWidget *view);
    // Spins (true) or stops (false) the indicator.
    void setAnimated(bool animated);
    bool isAnimated() const { return m_animated; }

    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QProgressBar *horizontalProgressIndicator() const { return m_horizontalProgressIndicator; }
    QLabel *messageLabel() const { return m_messageLabel; }

private:
    QProgressBar *m_progressIndicator;
    QProgressBar *m_horizontalProgressIndicator;
    QLabel *m_messageLabel;
    bool m_animated = false;
};

} // namespace ferrow
