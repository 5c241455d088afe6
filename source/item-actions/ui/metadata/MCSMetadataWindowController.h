#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/metadata/MetadataWindowModel.h"

#include <memory>

class QLabel;
class QPushButton;

namespace ferrow {

class MCSLoadingView;
class MCSMetadataHeaderViewController;
class MCSMetadataPropertyViewController;
class MCSMetadataTagViewController;
class MCSMetadataOperationManager;

// The metadata window of one service item: the header, the tag editor and the property list
// over the decisions of MetadataWindowModel, with Save and Cancel, or Close and a notice for a
// user who may only look. It runs application-modal and stays open after saving; the reload
// that follows a save shows the service's state. In its tags-only form (MCSTagWindowController)
// it edits the tags of an item of the user's own folder.
class MCSMetadataWindowController : public MCSBaseWindowController<ItemActionController>
{
    Q_OBJECT

public:
    using Mode = MetadataWindowModel::Mode;

    // A window for the item, not shown yet; updateViews() loads it. `manager` is the shared
    // metadata queue unless given.
    static MCSMetadataWindowController *instantiate(const ItemTarget &target, Mode mode = Mode::metadata,
                                                    ItemActionServices &services = ItemActionServices::shared(),
                                                    MCSMetadataOperationManager *manager = nullptr,
                                                    QObject *parent = nullptr);
    ~MCSMetadataWindowController() override;

    MetadataWindowModel &model() const { return *m_model; }

    void updateViews() override;
    void dispose() override;
    // The Save button.
    void saveAction();

    MCSMetadataHeaderViewController *headerViewController() const { return m_header; }
    MCSMetadataTagViewController *tagViewController() const { return m_tags; }
    // None in the tags-only form.
    MCSMetadataPropertyViewController *propertyViewController() const { return m_properties; }
    MCSLoadingView *loadingView() const { return m_loadingView; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    QLabel *notPermittedLabel() const { return m_notPermittedLabel; }

protected:
    MCSMetadataWindowController(const ItemTarget &target, Mode mode, ItemActionServices &services,
                                MCSMetadataOperationManager *manager, QObject *parent);
    void windowDidLoad();

private:
    void applyState();
    void updateViewControllers();

    std::unique_ptr<MetadataWindowModel> m_model;
    MCSMetadataHeaderViewController *m_header = nullptr;
    MCSMetadataTagViewController *m_tags = nullptr;
    MCSMetadataPropertyViewController *m_properties = nullptr;
    MCSLoadingView *m_loadingView = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_notPermittedLabel = nullptr;
};

// The tags-only window for the items of the user's own folder: one request saves the list.
class MCSTagWindowController : public MCSMetadataWindowController
{
    Q_OBJECT

public:
    static MCSTagWindowController *instantiate(const ItemTarget &target,
                                               ItemActionServices &services = ItemActionServices::shared(),
                                               QObject *parent = nullptr);

private:
    using MCSMetadataWindowController::MCSMetadataWindowController;
};

} // namespace ferrow
