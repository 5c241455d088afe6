#pragma once

#include "application/WindowController.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"

#include <QFrame>
#include <QPointer>


class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ferrow {

// The destination chooser: which service folder receives the files of a large-file upload. It
// runs application-modal without an event loop of its own; every click becomes an action of the
// store, and the store's chooser state is all it shows. Closing it by its title bar is a cancel.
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
    QLabel *filenameLabel() const { return m_filenameLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QPushButton *showItemsButton() const { return m_showItemsButton; }
    QFrame *itemsPopover() const { return m_itemsPopover; }
    QTreeWidget *outlineView() const { return m_outlineView; }
    QPushButton *chooseButton() const { return m_chooseButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // The outline's row of `nodeID`, if it is shown.
    QTreeWidgetItem *itemForNode(const QString &nodeID) const;

private:
    explicit VORTAChooseDestinationWindowController(const VORTAWindowDependency &dependency);

    void chooserStateDidChange(const VORTAChooseDestinationState &state);
    void updateHeader(const VORTAChooseDestinationState &state);
    void updateOutline(const VORTAChooseDestinationState &state);
    // Makes the children of `parent` (the top level for none) match the loaded lists.
    void syncChildren(QTreeWidgetItem *parent, const std::optional<DestinationNode> &node);
    QTreeWidgetItem *makeItem(const DestinationNode &node) const;

    void showItemsAction();
    void outlineWillExpand(QTreeWidgetItem *item);
    void outlineSelectionDidChange();
    void chooseAction();
    void cancelAction();
    void dispatch(Action action);

    std::optional<VORTAPreparatoryContext> m_prepContext;
    QList<QUrl> m_fileURLs;
    AppStore *m_appStore = nullptr;
    AppStoreSubscription m_subscription;
    bool m_dismissing = false;
    bool m_syncing = false;

    VORTAChooseDestinationHeaderViewModel m_headerViewModel;
    VORTAChooseDestinationOutlineViewModel m_outlineViewModel;
    VORTAChooseDestinationFooterViewModel m_footerViewModel;

    QLabel *m_thumbnailImageView = nullptr;
    QLabel *m_filenameLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QPushButton *m_showItemsButton = nullptr;
    QPointer<QFrame> m_itemsPopover;
    QLabel *m_titleLabel = nullptr;
    QTreeWidget *m_outlineView = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace ferrow
