#pragma once

#include <QObject>

#include <functional>

namespace ferrow {

// The Quit keys (Ctrl+Q, and the desktop's own Quit keys) in every window of the program. A window whose menu bar holds a Quit
// item with those keys takes them there first; any other window of the program (preferences,
// the sign-in window, an alert) hands them to this watch, which runs `quit`. Made once per
// program, on the main thread; it watches the application from its making to its end.
class QuitShortcut : public QObject
{
    Q_OBJECT

public:
    explicit QuitShortcut(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitShortcut() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_quit;
};

} // namespace ferrow
