#pragma once

#include "support/TransferBehavior.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "model/MCSNode.h"

#include <QAbstractItemModel>
#include <QJsonValue>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// The service's folder tree as the remote item chooser shows it: the my-folder root "01" and the
// projects root "02", each folder known to have children standing over a loading row until
// they are fetched. Fetches start 1.0 s after a folder is expanded (on the Clock), one per
// folder at a time; what arrives is filtered by the transfer's direction.
//
// Every showing starts a new generation: answers of an earlier showing are dropped, so a slow
// listing of a download tree never lands in the upload tree that replaced it.
class ChooseItemTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static const QString MyFolderID;  // "01"
    static const QString ProjectsID;  // "02"
    static constexpr std::chrono::milliseconds FetchDelay{1000};

    // Lists the children of a folder: the service's answer, or the error.
    using Lister = std::function<void(const QString &folderID, std::function<void(const QJsonValue &)> success,
                                      std::function<void(const Error &)> failure)>;

    enum Role { NodeIDRole = Qt::UserRole + 1, IsLoadingRole, IsFolderRole };

    struct Node
    {
        QString ID;
        QString title;
        MCSNodeType type = MCSNodeType::file;
        bool isLoading = false;
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool fetching = false;
        quint64 serial = 0;
    };

    // With no lister the shared REST client's folder-node listing is used.
    explicit ChooseItemTreeModel(std::shared_ptr<Clock> clock = Clock::shared(), Lister lister = {},
                                 QObject *parent = nullptr);
    ~ChooseItemTreeModel() override;

    static Lister restClientLister(kvt::KVTRestClient &client);

    TransferBehavior behavior() const { return m_behavior; }
    void setBehavior(TransferBehavior behavior) { m_behavior = behavior; }

    // Back to the two roots with their loading rows; fetches under way are forgotten.
    void reset();

    // The folder at `index` is about to expand: fetches its children unless they are known or
    // already on their way.
    void willExpand(const QModelIndex &index);

    const Node *node(const QModelIndex &index) const;
    QModelIndex indexOfID(const QString &ID) const;

    // Whether the selected row can be the transfer's item (download) or destination (upload).
    static bool canTransfer(TransferBehavior behavior, const Node *node);
    // The nodes of a listing the behavior keeps, in the service's order; none when the answer
    // is not an array of objects.
    static std::optional<std::vector<MCSNode>> filteredNodes(TransferBehavior behavior, const QJsonValue &answer);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The folder had nothing to show, or its listing failed: the view folds it up again.
    void collapseRequested(const QModelIndex &index);
    // A listing failed; the chooser shows it with its alert.
    void fetchFailed(const ferrow::Error &error);

private:
    std::unique_ptr<Node> makeNode(const QString &ID, const QString &title, MCSNodeType type, bool isLoading,
                                   Node *parent);
    std::unique_ptr<Node> makePlaceholder(Node *parent);
    QModelIndex indexOf(const Node *node) const;
    Node *liveNode(quint64 generation, quint64 serial) const;
    void fetch(quint64 generation, quint64 serial);
    void apply(Node *node, const std::vector<MCSNode> &nodes);
    void fail(Node *node, const Error &error);

    std::shared_ptr<Clock> m_clock;
    Lister m_lister;
    TransferBehavior m_behavior = TransferBehavior::download;
    std::vector<std::unique_ptr<Node>> m_roots;
    std::unordered_map<quint64, Node *> m_nodes;
    std::vector<std::unique_ptr<Timer>> m_timers;
    quint64 m_generation = 0;
    quint64 m_nextSerial = 0;
};

} // namespace ferrow
