#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace ferrow {

// A view that paints a translucent background over whatever it covers: its background colour,
// or, without one, a grey of half intensity at half opacity.
class MCSDebuggingView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    const std::optional<QColor> &backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<QColor> &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> m_backgroundColor;
};

} // namespace ferrow
