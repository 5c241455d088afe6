#pragma once

#include "support/ui/WindowController.h"
#include "comment/CommentServices.h"
#include "comment/CommentWindowModel.h"

namespace ferrow {

class CommentComposeViewController;
class CommentHeaderViewController;
class CommentMessagesViewController;

// The comment window of one file or folder: header, threads and compose field over a
// CommentWindowModel. Not modal: any number may be open, one per item. Failures show as
// informational sheets on the window; Ctrl+W closes and Ctrl+M minimises it, also while a
// field is being edited.
class CommentWindowController : public ItemActionController
{
    Q_OBJECT

public:
    explicit CommentWindowController(CommentServices &services = CommentServices::shared(), QObject *parent = nullptr);
    ~CommentWindowController() override;

    // Starts the load; the opener has set url() and relativePath().
    void updateViews() override;

    CommentWindowModel &model() { return m_model; }
    CommentHeaderViewController *headerViewController() const { return m_header; }
    CommentMessagesViewController *messagesViewController() const { return m_messages; }
    CommentComposeViewController *composeViewController() const { return m_compose; }

private:
    void modelStateChanged();
    void showAlert(const QString &message);
    void confirmDeleteWithReplies(const MCSComment &comment);

    CommentWindowModel m_model;
    CommentHeaderViewController *m_header = nullptr;
    CommentMessagesViewController *m_messages = nullptr;
    CommentComposeViewController *m_compose = nullptr;
};

} // namespace ferrow
