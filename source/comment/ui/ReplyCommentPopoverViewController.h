#pragma once

#include "model/MCSComment.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ferrow {

// The reply popover's content: a multi-line field (Return adds a line break, only Reply sends),
// an error line and Reply, enabled for any text but an empty one. Reply hands the text to
// `reply`, which answers the error line's text when the text fails the checks (the popover stays
// open with the text) or none once the reply is on its way.
class ReplyCommentPopoverViewController : public QWidget
{
    Q_OBJECT

public:
    using ReplyHandler = std::function<std::optional<QString>(const MCSComment &comment, const QString &text)>;

    ReplyCommentPopoverViewController(const MCSComment &comment, ReplyHandler reply, QWidget *parent = nullptr);

    const MCSComment &comment() const { return m_comment; }
    QPlainTextEdit *textField() const { return m_textField; }
    QLabel *errorTextField() const { return m_errorTextField; }
    QPushButton *replyButton() const { return m_replyButton; }

    void replyAction();

Q_SIGNALS:
    // The reply passed the checks and went out: the popover closes.
    void didReply();

private:
    MCSComment m_comment;
    ReplyHandler m_reply;
    QPlainTextEdit *m_textField = nullptr;
    QLabel *m_errorTextField = nullptr;
    QPushButton *m_replyButton = nullptr;
};

} // namespace ferrow
