#pragma once

#include "support/ui/WindowController.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/ui/choose-destination/ItemsViewController.h"
#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ferrow {

class VORTAChooseDestinationFooterViewController;
class VORTAChooseDestinationHeaderViewController;

// The destination chooser: which service folder receives the files of a large-file upload. It
// runs application-modal without an event loop of its own; every click becomes an action of the
// store, and the store's chooser state is all it shows. Closing it by its title bar is a cancel.
// Its window holds the header (the files), the folder outline and the footer (Choose, Cancel);
// the outline is this controller's own.
class VORTAChooseDestinationWindowController : public WindowController
{
    Q_OBJECT

public:
    // Subscribed to the store and filled from its current state; not yet shown.
    static VORTAChooseDestinationWindowController *instantiate(const VORTAWindowDependency &dependency);
    ~VORTAChooseDestinationWindowController() override;

    void dismiss() override;

    const std::optional<VORTAPreparatoryContext> &prepContext() const { return m_prepContext; }
    const QList<QUrl> &fileURLs() const { return m_fileURLs; }

    // The controls, for tests.
    VORTAChooseDestinationHeaderViewController *headerViewController() const { return m_headerViewController; }
    VORTAChooseDestinationFooterViewController *footerViewController() const { return m_footerViewController; }
    QLabel *filenameLabel() const;
    QLabel *descriptionLabel() const;
    QPushButton *showItemsButton() const;
    ItemsViewController *itemsPopover() const;
    QTreeWidget *outlineView() const { return m_outlineView; }
    QPushButton *chooseButton() const;
    QPushButton *cancelButton() const;
    // The outline's row of `nodeID`, if it is shown.
    QTreeWidgetItem *itemForNode(const QString &nodeID) const;

private:
    explicit VORTAChooseDestinationWindowController(const VORTAWindowDependency &dependency);

    void chooserStateDidChange(const VORTAChooseDestinationState &state);
    void updateOutline(const VORTAChooseDestinationState &state);
    // Makes the children of `parent` (the top level for none) match the loaded lists.
    void syncChildren(QTreeWidgetItem *parent, const std::optional<DestinationNode> &node);
    QTreeWidgetItem *makeItem(const DestinationNode &node) const;

    void outlineWillExpand(QTreeWidgetItem *item);
    void outlineSelectionDidChange();
    void dispatch(Action action);

    std::optional<VORTAPreparatoryContext> m_prepContext;
    QList<QUrl> m_fileURLs;
    AppStore *m_appStore = nullptr;
    AppStoreSubscription m_subscription;
    bool m_dismissing = false;
    bool m_syncing = false;

    VORTAChooseDestinationOutlineViewModel m_outlineViewModel;

    VORTAChooseDestinationHeaderViewController *m_headerViewController = nullptr;
    QLabel *m_titleLabel = nullptr;
    QTreeWidget *m_outlineView = nullptr;
    VORTAChooseDestinationFooterViewController *m_footerViewController = nullptr;
};

} // namespace ferrow
