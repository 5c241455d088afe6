/*
 * Declares the delete question's widget, which carries the comment it asks about so that the
 * receiver of didSelectOK can read it back.
 */
#pragma once

#include "model/MCSComment.h"

#include <QWidget>

class QPushButton;

namespace ferrow {

// The delete popover's content: the question with "YES" and "NO".
class DeleteCommentPopoverViewController : public QWidget
{
    Q_OBJECT

public:
    explicit DeleteCommentPopoverViewController(const MCSComment &comment, QWidget *parent = nullptr);

    const MCSComment &comment() const { return m_comment; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

Q_SIGNALS:
    void didSelectOK();
    void didSelectCancel();

private:
    // A copy, so it stays valid when the list is reloaded while the question is open.
    MCSComment m_comment;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace ferrow
