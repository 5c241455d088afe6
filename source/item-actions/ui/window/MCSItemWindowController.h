#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/view/MCSItemSummaryViewController.h"
#include "item-actions/ui/view/MCSItemWindowFrame.h"
#include "item-actions/ui/view/MCSItemsViewController.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/viewmodel/ItemWindowModel.h"

#include <QWidget>

#include <memory>

namespace ferrow {

class MCSLoadingView;

// The item mail and share link windows around their model (an ItemWindowModel): the frame with
// the items at the top and their popover, the loading view that covers the panes while the
// window waits, the model's alerts as sheets, and its state shown again whenever it changes.
// `Controller` is the window's own class, which makes this one its friend.
template<typename Interface, typename Model, typename Controller>
class MCSItemWindowController : public MCSBaseWindowController<Interface>
{
public:
    // A window for the items, not shown yet; its model starts loading what the window needs.
    static Controller *instantiate(const ItemTargets &targets, ItemActionServices &services = ItemActionServices::shared(),
                                   QObject *parent = nullptr)
    {
        auto *controller = new Controller(targets, services, parent);
        controller->windowDidLoad();
        return controller;
    }
    ~MCSItemWindowController() override
    {
        // The panes show the model: they go first.
        if (QWidget *window = this->window()) {
            this->setWindow(nullptr);
            delete window;
        }
    }

    Model &model() const { return *m_model; }

    // The summary's button: opens the items popover, or closes the open one.
    void itemSummaryViewControllerDidClickShowItemsButton(QWidget *button)
    {
        m_frame.toggleItemsPopover(m_model->targets(), button);
    }
    MCSItemsViewController *itemsPopover() const { return m_frame.itemsPopover; }

    MCSItemSummaryViewController *itemSummaryViewController() const { return m_frame.itemSummary; }
    MCSLoadingView *progressView() const { return m_frame.loadingView; }
    bool isProgressViewShown() const { return m_frame.isLoadingViewShown(); }

protected:
    MCSItemWindowController(std::unique_ptr<Model> model, QObject *parent)
        : MCSBaseWindowController<Interface>(parent)
        , m_model(std::move(model))
    {
    }

    // Makes the window's frame, and follows the model from now on: its state (applyState()), the
    // information it loaded (updateViews()) and its alerts.
    MCSItemWindowFrame &loadFrame(const QString &title, const QSize &size)
    {
        m_frame = MCSItemWindowFrame::make(title, size);
        QObject::connect(m_frame.itemSummary, &MCSItemSummaryViewController::didClickShowItemsButton, this,
                         &MCSItemWindowController::itemSummaryViewControllerDidClickShowItemsButton);
        const ItemWindowModel *model = m_model.get();
        QObject::connect(model, &ItemWindowModel::stateChanged, this, &MCSItemWindowController::applyState);
        QObject::connect(model, &ItemWindowModel::informationLoaded, this, &MCSItemWindowController::updateViews);
        QObject::connect(model, &ItemWindowModel::alertRequested, this, &MCSItemWindowController::showAlertSheetWithMessage);
        return m_frame;
    }

    // Shows the model's state: the loading view or the panes, and the buttons.
    virtual void applyState() = 0;

    std::unique_ptr<Model> m_model;
    MCSItemWindowFrame m_frame;
};

} // namespace ferrow
