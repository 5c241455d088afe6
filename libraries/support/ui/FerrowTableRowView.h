#pragma once

#include <QWidget>

namespace ferrow {

// A table row that can draw a one-pixel separator along its top edge (search results, recent
// events, comment messages).
class FerrowTableRowView : public QWidget
{
    Q_OBJECT

public:
    explicit FerrowTableRowView(QWidget *parent = nullptr);

    bool drawUpperSeparator() const { return m_drawUpperSeparator; }
    void setDrawUpperSeparator(bool draw);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_drawUpperSeparator = false;
};

} // namespace ferrow
