#pragma once

#include <QFrame>
#include <QSize>
#include <QString>

class QLabel;

namespace ferrow {

// A small popover with a title and a message, shown beside the control it explains. A click
// anywhere else closes it; a click on the control that opened it only closes it.
class MCSHelpPopoverViewController : public QFrame
{
    Q_OBJECT

public:
    static MCSHelpPopoverViewController *instantiate(QWidget *parent = nullptr);

    QString helpTitle;
    QString helpMessage;

    // Always 250 × 77.
    static QSize contentSize() { return QSize(250, 77); }

    // Shows the texts in the labels.
    void updateViews();
    // Opens at the right edge of `anchor` (at its left edge where the screen ends there).
    void showRelativeTo(QWidget *anchor);

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }

private:
    explicit MCSHelpPopoverViewController(QWidget *parent);

    QLabel *m_titleLabel;
    QLabel *m_messageLabel;
};

} // namespace ferrow
