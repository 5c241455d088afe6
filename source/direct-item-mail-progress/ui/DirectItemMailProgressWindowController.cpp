/*
 * Puts the progress view into a top-level window and passes the host's calls on to it.
 * instantiate() is the way to get a controller: it constructs the object and then runs
 * windowDidLoad(), which builds the window and sets m_content. The forwarding methods use
 * m_content without a check, so they depend on that order.
 */
#include "DirectItemMailProgressWindowController.h"

#include "DirectItemMailProgressViewController.h"

#include "support/localization/L10n.h"

#include <QVBoxLayout>

namespace ferrow {

DirectItemMailProgressWindowController *DirectItemMailProgressWindowController::instantiate(MCSDirectItemMailManager &manager,
                                                                                            std::shared_ptr<Clock> clock,
                                                                                            QObject *parent)
{
    // The constructor only stores the manager; until the next call there is neither a window nor a
    // content view.
    auto *controller = new DirectItemMailProgressWindowController(manager, parent);
    controller->windowDidLoad(std::move(clock));
    return controller;
}

DirectItemMailProgressWindowController::DirectItemMailProgressWindowController(MCSDirectItemMailManager &manager, QObject *parent)
    : DirectItemMailProgressController(parent)
    , m_manager(manager)
{
}

void DirectItemMailProgressWindowController::windowDidLoad(std::shared_ptr<Clock> clock)
{
    // The window has no parent widget and is handed to the base class through setWindow() once it
    // is filled.
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::directItemMailWindowTitle());
    window->resize(420, 320);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is the parent of the content view and deletes it, so m_content must not be used
    // after the window is gone.
    m_content = DirectItemMailProgressViewController::instantiate(m_manager, std::move(clock), window);
    layout->addWidget(m_content);
    setWindow(window);
}

void DirectItemMailProgressWindowController::updateEmptyView(bool isEmpty)
{
    m_content->updateEmptyView(isEmpty);
}

void DirectItemMailProgressWindowController::reloadData()
{
    m_content->reloadData();
}

} // namespace ferrow
