#include "EditingTextField.h"

#include <QKeyEvent>

namespace ferrow::authenticator {

namespace {

enum class Action { none, cut, copy, paste, undo, redo, selectAll };

Action actionOf(const QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return Action::none;
    // The keypad flag says where a key is, not what it means.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_X:
            return Action::cut;
        case Qt::Key_C:
            return Action::copy;
        case Qt::Key_V:
            return Action::paste;
        case Qt::Key_Z:
            return Action::undo;
        case Qt::Key_A:
            return Action::selectAll;
        default:
            return Action::none;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z)
        return Action::redo;
    return Action::none;
}

} // namespace

BasicTextField::BasicTextField(QWidget *parent)
    : QLineEdit(parent)
{
}

bool BasicTextField::isKeyEquivalent(const QKeyEvent *event)
{
    return actionOf(event) != Action::none;
}

bool BasicTextField::performKeyEquivalent(QLineEdit *field, const QKeyEvent *event)
{
    switch (actionOf(event)) {
    case Action::none:
        return false;
    case Action::cut:
        field->cut();
        break;
    case Action::copy:
        field->copy();
        break;
    case Action::paste:
        field->paste();
        break;
    case Action::undo:
        field->undo();
        break;
    case Action::redo:
        field->redo();
        break;
    case Action::selectAll:
        field->selectAll();
        break;
    }
    return true;
}

bool BasicTextField::event(QEvent *event)
{
    // Claimed before any shortcut of the window or the program can take them.
    if (event->type() == QEvent::ShortcutOverride && isKeyEquivalent(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void BasicTextField::keyPressEvent(QKeyEvent *event)
{
    if (performKeyEquivalent(this, event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

SecureTextField::SecureTextField(QWidget *parent)
    : BasicTextField(parent)
{
    setEchoMode(QLineEdit::Password);
}

} // namespace ferrow::authenticator
