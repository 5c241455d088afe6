#pragma once

#include "item-actions/ui/window/MCSItemMailWindowController.h"
#include "item-actions/viewmodel/DirectItemMailWindowModel.h"

#include <memory>

namespace ferrow {

// The direct item mail window: the item mail window over local files, which go with the mail
// in one upload of the shared queue. While it sends, its progress covers the panes and Send
// reads Close; closing lets the upload go on (its result then comes as a notice), Cancel
// cancels it, a failure leaves the window ready with an alert.
class MCSDirectItemMailWindowController : public MCSItemMailWindowController
{
    Q_OBJECT

public:
    static MCSDirectItemMailWindowController *instantiate(ItemActionServices &services = ItemActionServices::shared(),
                                                          MCSDirectItemMailManager &manager = MCSDirectItemMailManager::sharedManager(),
                                                          DirectItemMailServices operationServices = {},
                                                          QObject *parent = nullptr);
    ~MCSDirectItemMailWindowController() override;

    void setUrls(const QList<QUrl> &urls) override;
    DirectItemMailWindowModel &directModel() const { return *m_direct; }

    void itemMailFooterViewControllerDidClickSendButton() override;
    void itemMailFooterViewControllerDidCancel() override;

protected:
    void applyState() override;
    bool showsProgress() const override { return m_direct ? m_direct->isProgressVisible() : MCSItemMailWindowController::showsProgress(); }
    bool isSendEnabled() const override { return m_direct ? m_direct->isSendEnabled() : MCSItemMailWindowController::isSendEnabled(); }

private:
    MCSDirectItemMailWindowController(ItemActionServices &services, MCSDirectItemMailManager &manager,
                                      DirectItemMailServices operationServices, QObject *parent);

    std::unique_ptr<DirectItemMailWindowModel> m_direct;
};

} // namespace ferrow
