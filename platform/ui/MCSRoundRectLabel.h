#pragma once

#include <QColor>
#include <QLabel>

namespace ferrow {

// A label drawn as a badge: its text in upper case inside a rounded, filled and outlined
// rectangle that hugs the text, at the left edge for a left-aligned label and at the right edge
// otherwise. An empty label draws as a plain label.
class MCSRoundRectLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MCSRoundRectLabel(QWidget *parent = nullptr);
    explicit MCSRoundRectLabel(const QString &text, QWidget *parent = nullptr);

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    // Kept for callers that set it; drawing does not consult it.
    bool needsFillRect() const { return m_needsFillRect; }
    void setNeedsFillRect(bool needsFillRect) { m_needsFillRect = needsFillRect; }

    // The badge rectangle the current text is drawn in; empty for an empty text.
    QRect badgeRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void commonInit();

    QColor m_borderColor;
    QColor m_fillColor;
    bool m_needsFillRect = false;
};

} // namespace ferrow
