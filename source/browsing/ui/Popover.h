#pragma once

#include <QFrame>
#include <QPointer>

namespace ferrow {

// A transient panel below a toolbar button, closed by a click anywhere outside it or by Esc.
// A click on its own button while it is shown only closes it, so the button toggles it.
class Popover : public QFrame
{
    Q_OBJECT

public:
    explicit Popover(QWidget *parent = nullptr);

    // Replaces the content (the popover takes it).
    void setContentViewController(QWidget *content);
    QWidget *contentViewController() const { return m_content; }
    void setContentSize(const QSize &size);

    // Shows the popover under `anchor`, its edge at the anchor's lower edge (above it, or moved
    // along, where the screen ends: showPopover()).
    void showRelativeTo(QWidget *anchor);
    bool isShown() const { return isVisible(); }
    void performClose();

Q_SIGNALS:
    void popoverDidClose();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchor;
    QSize m_contentSize{400, 300};
};

} // namespace ferrow
