#pragma once

#include <QFrame>
#include <QList>
#include <QUrl>

class QListWidget;

namespace ferrow {

// The popover that lists the local files of the upload being prepared, each with its icon and
// name. It closes when the user clicks elsewhere and deletes itself when closed.
class ItemsViewController : public QFrame
{
    Q_OBJECT

public:
    explicit ItemsViewController(QList<QUrl> urls, QWidget *parent);

    const QList<QUrl> &urls() const { return m_urls; }
    QListWidget *tableView() const { return m_tableView; }

private:
    QList<QUrl> m_urls;
    QListWidget *m_tableView = nullptr;
};

} // namespace ferrow
