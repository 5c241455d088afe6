#pragma once

#include <QWidget>

class QTimer;

namespace ferrow {

// The small spinning indicator of the sign-in scenes. It is visible only while animating.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    void setAnimating(bool animating);
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *m_timer;
    int m_step = 0;
};

} // namespace ferrow
