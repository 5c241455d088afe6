#pragma once

#include <QColor>
#include <QLabel>

namespace ferrow {

// The rounded, coloured badge that shows a file's extension in search results.
class FileExtensionLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FileExtensionLabel(QWidget *parent = nullptr);

    // The badge colour of the program's palette.
    static QColor defaultFillColor();

    const QColor &fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    // Room the user of the label adds to its natural width.
    double padding() const { return m_padding; }
    void setPadding(double padding) { m_padding = padding; }

    const QString &fileExtension() const { return m_fileExtension; }
    // Shows `fileExtension`; the badge has no background while the text is empty.
    void setFileExtension(const QString &fileExtension);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fillColor;
    double m_padding = 8.0;
    QString m_fileExtension;
};

} // namespace ferrow
