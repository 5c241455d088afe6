#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace ferrow {

// What covers the recent events list while it has nothing to show: the spinner while loading,
// the empty text, or a failure's text (always as plain text).
class RecentEventLoadingView : public QWidget
{
    Q_OBJECT

public:
    enum class State { loading, empty, failed };

    explicit RecentEventLoadingView(QWidget *parent = nullptr);

    State state() const { return m_state; }
    void setState(State state, const QString &message = {});

    QLabel *label() const { return m_label; }
    bool isAnimating() const;

private:
    State m_state = State::loading;
    QLabel *m_label;
    QProgressBar *m_progressIndicator;
};

} // namespace ferrow
