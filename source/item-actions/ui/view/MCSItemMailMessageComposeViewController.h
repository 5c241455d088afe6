#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ferrow {

class ItemMailMessageModel;

// The subject and message pane. Return in the message starts a new line.
class MCSItemMailMessageComposeViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailMessageComposeViewController(ItemMailMessageModel &model, QWidget *parent = nullptr);

    // The fields again, from the model.
    void updateViews();

    QLabel *subjectTitleLabel() const { return m_subjectTitleLabel; }
    QLineEdit *subjectTextField() const { return m_subjectTextField; }
    QPlainTextEdit *messageTextField() const { return m_messageTextField; }

private:
    ItemMailMessageModel &m_model;
    QLabel *m_subjectTitleLabel;
    QLineEdit *m_subjectTextField;
    QPlainTextEdit *m_messageTextField;
};

} // namespace ferrow
