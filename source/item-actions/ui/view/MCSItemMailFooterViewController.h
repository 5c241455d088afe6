#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace ferrow {

// The footer of the item mail window: a note that sending takes a while, Cancel and Send.
class MCSItemMailFooterViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailFooterViewController(QWidget *parent = nullptr);

    QPushButton *sendButton() const { return m_sendButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *attentionLabel() const { return m_attentionLabel; }

Q_SIGNALS:
    void didClickSendButton();
    void didCancel();

private:
    QLabel *m_attentionLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_sendButton;
};

} // namespace ferrow
