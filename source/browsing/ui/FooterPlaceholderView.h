#pragma once

#include <QWidget>

namespace ferrow {

// A footer band (the projects outline's, the item-action windows') with a one-pixel separator
// along its upper edge while `drawHorizontalLine` is on (the default).
class FooterPlaceholderView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool drawHorizontalLine READ drawHorizontalLine WRITE setDrawHorizontalLine)

public:
    explicit FooterPlaceholderView(QWidget *parent = nullptr);

    bool drawHorizontalLine() const { return m_drawHorizontalLine; }
    void setDrawHorizontalLine(bool draw);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_drawHorizontalLine = true;
};

} // namespace ferrow
