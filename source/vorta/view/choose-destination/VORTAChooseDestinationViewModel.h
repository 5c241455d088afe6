#pragma once

#include "vorta/Redux/State/VORTA/VORTAChooseDestinationState.h"
#include "vorta/model/DestinationNode.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ferrow {

// The chooser's header: the files to upload, by name, and how many.
class VORTAChooseDestinationHeaderViewModel
{
public:
    void update(const VORTAChooseDestinationState &state);

    const QList<QUrl> &fileURLs() const { return m_fileURLs; }
    // The file whose icon the header shows: the first one, kept while files remain.
    const std::optional<QUrl> &thumbnailURL() const { return m_thumbnailURL; }
    const QString &filenameLabelText() const { return m_filenameLabelText; }
    const QString &descriptionLabelText() const { return m_descriptionLabelText; }

    // The file list's popover: 320 wide, 40 per file and 10 more, at most 400 high.
    static int popoverWidth() { return 320; }
    static int popoverHeight(int fileCount);

private:
    QList<QUrl> m_fileURLs;
    std::optional<QUrl> m_thumbnailURL;
    QString m_filenameLabelText;
    QString m_descriptionLabelText;
};

// The chooser's footer: Choose is for any selected folder but the projects node.
class VORTAChooseDestinationFooterViewModel
{
public:
    void update(const VORTAChooseDestinationState &state);

    const std::optional<DestinationNode> &selectedNode() const { return m_selectedNode; }
    bool shouldEnableChooseButton() const { return m_shouldEnableChooseButton; }

private:
    std::optional<DestinationNode> m_selectedNode;
    bool m_shouldEnableChooseButton = false;
};

// The chooser's folder outline: the loaded folders by parent ("0" the top level), which of them
// the user has asked to open, and what a new state asks of the outline.
class VORTAChooseDestinationOutlineViewModel
{
public:
    static constexpr int RowHeight = 20;

    struct Change
    {
        bool reload = false;      // the folder lists differ from those shown
        QStringList expand;       // folders whose children just came, as the user asked to open them
    };
    Change update(const VORTAChooseDestinationState &state);

    const QMap<QString, QList<DestinationNode>> &nodeDict() const { return m_nodeDict; }
    // The top level for none.
    int numberOfChildren(const std::optional<DestinationNode> &item) const;
    std::optional<DestinationNode> child(int index, const std::optional<DestinationNode> &item) const;
    bool isLoaded(const DestinationNode &node) const { return m_nodeDict.contains(node.id()); }

    // Folders without permissions take uploads; the others are dimmed, closed and unselectable.
    static bool acceptsUpload(const DestinationNode &node);
    // A leading dot is not shown.
    static QString displayName(const DestinationNode &node);

    // Whether the outline may open `node` now; otherwise the caller asks the store to load its
    // children and the node opens when they come.
    bool shouldExpand(const DestinationNode &node);

    const std::optional<DestinationNode> &selectedNode() const { return m_selectedNode; }
    void setSelectedNode(const DestinationNode &node) { m_selectedNode = node; }

private:
    QMap<QString, QList<DestinationNode>> m_nodeDict;
    QSet<QString> m_waitingToExpand;
    std::optional<DestinationNode> m_selectedNode;
};

} // namespace ferrow
