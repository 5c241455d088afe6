#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace ferrow {

class DirectItemMailProgressRow;

// One row of the progress list: the first file's icon, the files' names, the status text and
// the bar of its DirectItemMailProgressRow, redrawn when the row changes.
class DirectItemMailProgressTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit DirectItemMailProgressTableCellView(QWidget *parent = nullptr);

    void configure(DirectItemMailProgressRow *row);
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }

private:
    void update();

    QPointer<DirectItemMailProgressRow> m_row;
    QLabel *m_itemImageView;
    QLabel *m_nameLabel;
    QLabel *m_timeLabel;
    QProgressBar *m_progressIndicator;
};

} // namespace ferrow
