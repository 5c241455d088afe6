/*
 * Builds the comment window and wires one CommentWindowModel to its three panes. updateViews hands
 * the item to the model and starts it; from then on the model drives the window by signals:
 * stateChanged refreshes the header and placeholders, commentsChanged rebuilds the rows, and the
 * alert, confirmation and close requests become sheets. Sheets are answered later, so their
 * handlers hold the controller through a QPointer and check it before use.
 */
#include "comment/ui/CommentWindowController.h"

#include "comment/ui/CommentComposeViewController.h"
#include "comment/ui/CommentHeaderViewController.h"
#include "comment/ui/CommentMessagesViewController.h"

#include "support/localization/L10n.h"
#include "support/ui/AlertSheet.h"

#include "core/Log.h"

#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace ferrow {

CommentWindowController::CommentWindowController(CommentServices &services, QObject *parent)
    : ItemActionController(parent)
    , m_model(services)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("CommentWindow"));
    // Closing only hides the window, so the pane pointers kept here stay valid afterwards.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(480, 600);
    window->setMinimumSize(360, 320);
    window->setWindowTitle(m_model.windowTitle());
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new CommentHeaderViewController(window);
    m_messages = new CommentMessagesViewController(m_model, window);
    m_compose = new CommentComposeViewController(m_model, window);
    layout->addWidget(m_header);
    // The stretch factor gives the threads all spare height; header and compose field keep their
    // own.
    layout->addWidget(m_messages, 1);
    layout->addWidget(m_compose);
    setWindow(window);

    // Scoped to this window, so they work while its fields have the focus and nowhere else.
    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &WindowController::dismiss);
    auto *minimize = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), window);
    minimize->setContext(Qt::WindowShortcut);
    connect(minimize, &QShortcut::activated, window, &QWidget::showMinimized);

    connect(&m_model, &CommentWindowModel::stateChanged, this, &CommentWindowController::modelStateChanged);
    connect(&m_model, &CommentWindowModel::commentsChanged, m_messages, &CommentMessagesViewController::reloadData);
    connect(&m_model, &CommentWindowModel::alertRequested, this, &CommentWindowController::showAlert);
    connect(&m_model, &CommentWindowModel::confirmationRequested, this, &CommentWindowController::confirmDeleteWithReplies);
    // The window goes away only after the user has answered the sheet, so the message can be read
    // first.
    connect(&m_model, &CommentWindowModel::closeRequested, this, [this](const QString &message) {
        presentSheetOnMainQueue(Alert::standardAlertMessage(message, AlertStyle::Informational), this->window(),
                                [self = QPointer<CommentWindowController>(this)](int) {
                                    if (self)
                                        self->dismiss();
                                });
    });
}

CommentWindowController::~CommentWindowController() = default;

// The model must know the path and identity before its own updateViews runs, since that call works
// from them. The title is set again because the one from the constructor was made before the model
// had an item.
void CommentWindowController::updateViews()
{
    m_model.setUrl(url());
    m_model.setRelativePath(relativePath());
    m_model.setItemIdentity(itemIdentifier(), itemName());
    if (window())
        window()->setWindowTitle(m_model.windowTitle());
    m_model.updateViews();
}

// Leaves the rows alone: they are rebuilt through commentsChanged, so a mere change of state does
// not cost a reload or the scroll position.
void CommentWindowController::modelStateChanged()
{
    m_header->updateViews(m_model);
    m_messages->updatePlaceholderViews();
}

void CommentWindowController::showAlert(const QString &message)
{
    presentSheetOnMainQueue(Alert::standardAlertMessage(message, AlertStyle::Informational), window());
}

// Asks before a comment goes together with its replies, quoting its message, or nothing if it has
// none. The comment is captured by value because the answer comes after this method has returned.
void CommentWindowController::confirmDeleteWithReplies(const MCSComment &comment)
{
    Alert alert;
    alert.messageText = L10n::commentAlertAllRepliesAreDeleted();
    alert.informativeText = comment.message().value_or(QString());
    alert.alertStyle = AlertStyle::Warning;
    alert.buttonTitles = {L10n::yes(), L10n::no()};
    presentSheetOnMainQueue(alert, window(), [self = QPointer<CommentWindowController>(this), comment](int response) {
        // Yes is the first title in the list, so only that button deletes; any other response
        // leaves the comment as it is.
        if (self && response == AlertFirstButtonReturn)
            self->m_model.deleteComment(comment);
    });
}

} // namespace ferrow
