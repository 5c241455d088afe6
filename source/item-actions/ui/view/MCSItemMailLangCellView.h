#pragma once

#include <QWidget>

class QComboBox;

namespace ferrow {

class ItemMailDestinationsModel;

// The language column of a row: Japanese (tag 0) or English (tag 1).
class MCSItemMailLangCellView : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailLangCellView(QWidget *parent = nullptr);

    void configureViewsWithAddress(const ItemMailDestinationsModel &model, int row);
    // "ja" or "en".
    QString selectedValue() const;
    QComboBox *popupButton() const { return m_popupButton; }

Q_SIGNALS:
    void didChangeValue(const QString &lang);

private:
    QComboBox *m_popupButton;
};

} // namespace ferrow
