#pragma once

#include <QWidget>

#include <optional>

class QComboBox;

namespace ferrow {

class ItemMailDestinationsModel;

// The download-limit column of a row (and of the share links): unlimited (tag 100), only once
// (tag 1) or limited (tag 0).
class MCSItemMailDownloadLimitCellView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int UnlimitedTag = 100;

    explicit MCSItemMailDownloadLimitCellView(QWidget *parent = nullptr);

    // Selects the row's limit; another number leaves the selection as it is.
    void configureViewsWithAddress(const ItemMailDestinationsModel &model, int row);
    // Selects the limit (none: unlimited); another number leaves the selection as it is.
    void configureViewsWithLimit(const std::optional<qint64> &limit);
    // None for unlimited, else the tag.
    std::optional<qint64> selectedValue() const;
    QComboBox *popupButton() const { return m_popupButton; }

Q_SIGNALS:
    void didChangeValue(const std::optional<qint64> &limit);

private:
    QComboBox *m_popupButton;
};

} // namespace ferrow
