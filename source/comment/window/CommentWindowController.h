#pragma once

#include "application/WindowController.h"
#include "comment/CommentServices.h"
#include "comment/CommentWindowModel.h"

namespace ferrow {

class CommentComposeView;
class CommentHeaderView;
class CommentMessagesView;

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
    CommentHeaderView *headerViewController() const { return m_header; }
    CommentMessagesView *messagesViewController() const { return m_messages; }
    CommentComposeView *composeViewController() const { return m_compose; }

private:
    void modelStateChanged();
    void showAlert(const QString &message);
    void confirmDeleteWithReplies(const MCSComment &comment);

    CommentWindowModel m_model;
    CommentHeaderView *m_header = nullptr;
    CommentMessagesView *m_messages = nullptr;
    CommentComposeView *m_compose = nullptr;
};

} // namespace ferrow
