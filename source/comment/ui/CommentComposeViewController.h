#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace ferrow {

class CommentWindowModel;

// The comment window's compose field and Send. Return adds a line break; only Send sends. Send
// is enabled for any text but an empty one while the window is not busy; both are disabled
// while a request runs.
class CommentComposeViewController : public QWidget
{
    Q_OBJECT

public:
    explicit CommentComposeViewController(CommentWindowModel &model, QWidget *parent = nullptr);

    QPlainTextEdit *textField() const { return m_textField; }
    QPushButton *sendButton() const { return m_sendButton; }

    void updateControls();
    void sendAction();

private:
    CommentWindowModel &m_model;
    QPlainTextEdit *m_textField = nullptr;
    QPushButton *m_sendButton = nullptr;
};

} // namespace ferrow
