#include "support/ui/QuitShortcut.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>

namespace ferrow {

QuitShortcut::QuitShortcut(std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    QCoreApplication::instance()->installEventFilter(this);
}

QuitShortcut::~QuitShortcut()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool QuitShortcut::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches the window's own object first, then the widget with the focus: it is
    // taken at the widget, once.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Ctrl+Q itself too: a desktop's key scheme may bind nothing to Quit.
    const bool ctrlQ = key->key() == Qt::Key_Q && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (!ctrlQ && !key->matches(QKeySequence::Quit))
        return false;
    if (!key->isAutoRepeat() && m_quit)
        m_quit();
    return true;
}

} // namespace ferrow
