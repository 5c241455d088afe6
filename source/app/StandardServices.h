#pragma once

#include "application/AppServices.h"
#include "bridge/WorkspaceEventMonitor.h"

#include <memory>

namespace ferrow {

class FinderExtensionInstaller;

// The subsystems' implementations of single shell interfaces, as AppServices::standard() puts
// them in place; for tests that run one of them among recording services.
std::shared_ptr<FinderBridge> makeFinderBridge(std::shared_ptr<AlertPresenter> alerts);
// `dependencies`: the buses, mounter and mount table to watch; the session's own when left empty.
std::shared_ptr<WorkspaceEvents> makeWorkspaceEvents(WorkspaceEventMonitor::Dependencies dependencies = {});
// The updater, which switches the file-manager extension off through `installer` (the
// extension program beside this one when none) before an update.
std::shared_ptr<SoftwareUpdater> makeSoftwareUpdater(std::shared_ptr<AlertPresenter> alerts,
                                                     std::shared_ptr<FinderExtensionInstaller> installer = nullptr);

} // namespace ferrow
