#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <vector>

namespace ferrow {

// A few lines of text in several colours. The parts are laid out as plain text, each with its
// own colour: nothing in them is read as markup, whatever characters they hold.
class AttributedTextView : public QWidget
{
    Q_OBJECT

public:
    struct Part
    {
        QString text;
        QColor color;
    };

    explicit AttributedTextView(QWidget *parent = nullptr);

    void setParts(const std::vector<Part> &parts, const QFont &font);
    // The whole text, as the user reads it.
    QString plainText() const;
    const std::vector<Part> &parts() const { return m_parts; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::vector<Part> m_parts;
    QTextDocument m_document;
};

} // namespace ferrow
