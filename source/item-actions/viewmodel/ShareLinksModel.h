#pragma once

#include "model/MCSItemMail.h"

#include <QAbstractTableModel>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// The links of the share link window: one row per link with its download limit and its name.
// Before the links exist rows may be added and deleted (the last one stays); once the service
// has made them the rows are its links, with their ids, and only their names and limits change.
// The table view shows it as it is: columns "download_limit" and "link_name". Main thread only.
class ShareLinksModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { DownloadLimitColumn = 0, LinkNameColumn = 1, ColumnCount = 2 };
    enum Role {
        // The download limit (an integer; invalid for unlimited).
        ValueRole = Qt::UserRole + 1,
        // The link's id on the service (an integer; invalid for a link not made yet).
        IdRole,
    };
    enum EditMode { CreateMode = 0, UpdateMode = 1 };

    struct Link
    {
        // The link's id on the service; none until the service made it.
        std::optional<qint64> id;
        QString name;
        // None: unlimited; 1: only once; 0: limited.
        std::optional<qint64> downloadLimit;
    };

    // One unnamed link with the enterprise's default limit.
    explicit ShareLinksModel(QObject *parent = nullptr);

    const std::vector<Link> &links() const { return m_links; }

    EditMode editMode() const { return m_editMode; }
    void setEditMode(EditMode mode);
    bool canAddLinks() const { return m_editMode == CreateMode; }
    bool canDeleteLinks() const { return m_editMode == CreateMode && m_links.size() > 1; }

    // Appends an unnamed link with the default limit read now.
    void addLink();
    // False, changing nothing, for the only link, a row that is not there, or links that
    // already exist on the service.
    bool deleteLink(int row);
    void setLinkName(int row, const QString &name);
    void setDownloadLimit(int row, const std::optional<qint64> &limit);

    // The rows become the item mail's links, in its order.
    void updateWithItemMail(const MCSItemMail &itemMail);

    // One object per row in row order: {"download_limit" (null for unlimited), "identifier"
    // (the name, or "URL n" counted over the unnamed rows only), "id" (links made already)}.
    QJsonArray destinations() const;

    // Limited (0) when the current enterprise restricts downloads, else unlimited.
    static std::optional<qint64> defaultDownloadLimitValue();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void editModeChanged();

private:
    bool isRow(int row) const { return row >= 0 && row < int(m_links.size()); }

    std::vector<Link> m_links;
    EditMode m_editMode = CreateMode;
};

} // namespace ferrow
