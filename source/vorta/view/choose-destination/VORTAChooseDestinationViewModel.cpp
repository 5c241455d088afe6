/*
 * Turns the destination chooser's state into what its header, footer and folder tree show. The
 * header and footer models are recomputed from each state they are given. The outline model keeps
 * its own copy of the folder lists and reports what changed, and it answers the tree's questions
 * from that copy. Expanding a folder may take two steps: shouldExpand refuses and remembers one
 * that is not loaded, and a later update names it for expansion once its children are there.
 */
#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"

#include "support/localization/L10n.h"

#include <algorithm>

namespace ferrow {

void VORTAChooseDestinationHeaderViewModel::update(const VORTAChooseDestinationState &state)
{
    m_fileURLs = state.fileURLs;
    if (m_fileURLs.isEmpty())
        m_thumbnailURL.reset();
    else if (!m_thumbnailURL)
        m_thumbnailURL = m_fileURLs.first();
    QStringList names;
    for (const QUrl &url : m_fileURLs)
        names.append(url.fileName());
    m_filenameLabelText = names.join(QStringLiteral(", "));
    // The count appears only from two files on; for none or one the text is empty.
    m_descriptionLabelText = m_fileURLs.size() < 2 ? QString()
                                                   : L10n::vortaChooseDestinationItemsSelected(QString::number(m_fileURLs.size()));
}

// Each file adds 40 to a base of 10, capped at 400: 3 files give 130, 9 give 370, and 10 would
// give 410 but get 400.
int VORTAChooseDestinationHeaderViewModel::popoverHeight(int fileCount)
{
    return std::min(40 * fileCount + 10, 400);
}

void VORTAChooseDestinationFooterViewModel::update(const VORTAChooseDestinationState &state)
{
    m_selectedNode = state.selectedNode;
    // Without a selection, or with the projects node itself selected, the button stays off.
    m_shouldEnableChooseButton = m_selectedNode && m_selectedNode->id() != DestinationNode::ProjectsID;
}

namespace {

// Compares only id, name, upload permission and order. A change in any other node field counts as
// the same, so update then keeps the older nodes.
bool sameLists(const QMap<QString, QList<DestinationNode>> &a, const QMap<QString, QList<DestinationNode>> &b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const QList<DestinationNode> &other = b.value(it.key());
        if (it->size() != other.size())
            return false;
        for (qsizetype index = 0; index < it->size(); ++index) {
            const DestinationNode &left = it->at(index);
            const DestinationNode &right = other.at(index);
            if (left.id() != right.id() || left.name() != right.name()
                || VORTAChooseDestinationOutlineViewModel::acceptsUpload(left)
                    != VORTAChooseDestinationOutlineViewModel::acceptsUpload(right)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

VORTAChooseDestinationOutlineViewModel::Change VORTAChooseDestinationOutlineViewModel::update(const VORTAChooseDestinationState &state)
{
    Change change;
    // Any list that came or changed is shown, not only a new parent's.
    if (sameLists(state.nodeDict, m_nodeDict))
        return change;
    m_nodeDict = state.nodeDict;
    change.reload = true;
    // Each folder opens when its own children come, however many were asked for meanwhile.
    for (auto it = m_waitingToExpand.begin(); it != m_waitingToExpand.end();) {
        // A folder whose children arrive as an empty list counts too: its new key makes the lists
        // differ, and it is expanded and no longer waited for.
        if (m_nodeDict.contains(*it)) {
            change.expand.append(*it);
            it = m_waitingToExpand.erase(it);
        } else {
            ++it;
        }
    }
    // Sorting makes the result independent of the order in which the waiting ids are stored.
    change.expand.sort();
    return change;
}

// No item means the root list. A folder not loaded yet gives 0, just like an empty one.
int VORTAChooseDestinationOutlineViewModel::numberOfChildren(const std::optional<DestinationNode> &item) const
{
    return int(m_nodeDict.value(item ? item->id() : VORTAChooseDestinationState::RootKey).size());
}

std::optional<DestinationNode> VORTAChooseDestinationOutlineViewModel::child(int index, const std::optional<DestinationNode> &item) const
{
    const auto list = m_nodeDict.constFind(item ? item->id() : VORTAChooseDestinationState::RootKey);
    // An unknown parent or an index out of range gives no node instead of failing.
    if (list == m_nodeDict.constEnd() || index < 0 || index >= list->size())
        return std::nullopt;
    return list->at(index);
}

bool VORTAChooseDestinationOutlineViewModel::acceptsUpload(const DestinationNode &node)
{
    // A node without permission data is taken to accept uploads; only an explicit canUpload of
    // false rules it out.
    return !node.myPermissions() || node.myPermissions()->canUpload;
}

QString VORTAChooseDestinationOutlineViewModel::displayName(const DestinationNode &node)
{
    // Drops one leading dot for display only: ".photos" reads "photos", and "..a" reads ".a".
    return node.name().startsWith(QLatin1Char('.')) ? node.name().mid(1) : node.name();
}

bool VORTAChooseDestinationOutlineViewModel::shouldExpand(const DestinationNode &node)
{
    if (isLoaded(node))
        return true;
    // The refusal is only for now: the id waits here until update finds its children and lists it
    // in expand.
    m_waitingToExpand.insert(node.id());
    return false;
}

} // namespace ferrow
