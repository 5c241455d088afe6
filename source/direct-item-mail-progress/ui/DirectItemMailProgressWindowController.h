#pragma once

#include "support/ui/WindowController.h"
#include "operation/MCSDirectItemMailManager.h"

#include "core/Clock.h"

#include <memory>

namespace ferrow {

class DirectItemMailProgressViewController;

// The small window of the Window menu that lists the direct item mails being delivered. Its
// host keeps it and, on each showing, updates the empty view and reloads the list.
class DirectItemMailProgressWindowController : public DirectItemMailProgressController
{
    Q_OBJECT

public:
    static DirectItemMailProgressWindowController *instantiate(MCSDirectItemMailManager &manager = MCSDirectItemMailManager::sharedManager(),
                                                               std::shared_ptr<Clock> clock = {}, QObject *parent = nullptr);

    void updateEmptyView(bool isEmpty) override;
    void reloadData() override;
    int operationCount() const override { return m_manager.operationCount(); }
    DirectItemMailProgressViewController *contentViewController() const { return m_content; }

    void closeWindowAction() { dismiss(); }

private:
    DirectItemMailProgressWindowController(MCSDirectItemMailManager &manager, QObject *parent);
    void windowDidLoad(std::shared_ptr<Clock> clock);

    MCSDirectItemMailManager &m_manager;
    DirectItemMailProgressViewController *m_content = nullptr;
};

} // namespace ferrow
