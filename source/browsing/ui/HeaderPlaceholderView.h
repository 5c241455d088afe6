#pragma once

#include <QWidget>

namespace ferrow {

// A header band with a one-pixel separator along its lower edge.
class HeaderPlaceholderView : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderPlaceholderView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ferrow
