#pragma once

#include <QWidget>

class QToolButton;

namespace ferrow {

// The action column of the share link result sheet: copy the link's address, or mail it.
class MCSShareLinkResultActionTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit MCSShareLinkResultActionTableCellView(int row, QWidget *parent = nullptr);

    // The sheet's row (and so the link) the cell acts on.
    int row() const { return m_row; }
    QToolButton *copyButton() const { return m_copyButton; }
    QToolButton *mailButton() const { return m_mailButton; }

Q_SIGNALS:
    void didClickCopy(int row);
    void didClickMail(int row);

private:
    int m_row;
    QToolButton *m_copyButton;
    QToolButton *m_mailButton;
};

} // namespace ferrow
