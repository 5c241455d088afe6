/*
 * Builds the edit menu and passes its commands to whichever widget has the keyboard focus when an
 * item is chosen. Cut, copy, paste and select all are invoked as slots by name, while delete is
 * handled for each kind of text widget. The menu keeps no link to a text field.
 */
#include "application/menu/EditMenu.h"

#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ferrow {

namespace {

// Runs one of the standard editing slots ("cut", "copy", "paste", "selectAll") on the focused
// widget, when it has that slot.
void sendToFocus(const char *slot)
{
    // The slot is looked up by name at run time, so any widget class offering it works. Without a
    // focused widget nothing happens.
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot, Qt::DirectConnection);
}

void deleteSelection()
{
    QWidget *focus = QApplication::focusWidget();
    // The casts give null for a null pointer, so a missing focus falls through all three branches.
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        line->del();
    } else if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        // textCursor() returns a copy, but removing text through it edits the document that the
        // widget shows.
        text->textCursor().removeSelectedText();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        plain->textCursor().removeSelectedText();
    }
}

} // namespace

EditMenu::EditMenu(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    QMenu *m = m_menu.get();
    cut = menu::addItem(m, QString(), [] { sendToFocus("cut"); });
    cut->setShortcut(QKeySequence::Cut);
    copyMenu = menu::addItem(m, QString(), [] { sendToFocus("copy"); });
    copyMenu->setShortcut(QKeySequence::Copy);
    paste = menu::addItem(m, QString(), [] { sendToFocus("paste"); });
    paste->setShortcut(QKeySequence::Paste);
    delete_ = menu::addItem(m, QString(), [] { deleteSelection(); });
    selectAll = menu::addItem(m, QString(), [] { sendToFocus("selectAll"); });
    selectAll->setShortcut(QKeySequence::SelectAll);
    // The shortcuts belong to the text fields themselves; the menu only names them.
    for (QAction *action : m->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
    connect(m, &QMenu::aboutToShow, this, &EditMenu::menuWillOpen);
    // The items were made with empty titles; this fills them before the menu is first opened.
    menuWillOpen();
}

EditMenu::~EditMenu() = default;

void EditMenu::menuWillOpen()
{
    cut->setText(L10n::menuEditCut());
    copyMenu->setText(L10n::menuEditCopy());
    paste->setText(L10n::menuEditPaste());
    delete_->setText(L10n::menuEditDelete());
    selectAll->setText(L10n::menuEditSelectAll());
}

} // namespace ferrow
