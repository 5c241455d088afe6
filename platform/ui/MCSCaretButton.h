#pragma once

#include <QPushButton>

namespace ferrow {

// A button that fits its width to its title, never wider than its parent allows.
class MCSCaretButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
    using QPushButton::resize;

    // The width the title asks for: the smaller of (parent width - 12) and (title width in the
    // 15-point system font, rounded down, + 12); a button without parent counts its parent's
    // width as 0 and gets no width.
    int fittingWidth() const;

    // Applies fittingWidth() on the main thread's next turn, keeping the height; callable from
    // any thread.
    void resize();
};

// A view with a light veil painted under its content, for progress rows.
class MCSProgressBaseView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ferrow
