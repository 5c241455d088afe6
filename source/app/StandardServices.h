#pragma once

#include "application/AppServices.h"

#include <memory>

namespace ferrow {

// The subsystems' implementations of single shell interfaces, as AppServices::standard() puts
// them in place; for tests that run one of them among recording services.
std::shared_ptr<FinderBridge> makeFinderBridge(std::shared_ptr<AlertPresenter> alerts);
std::shared_ptr<WorkspaceEvents> makeWorkspaceEvents();

} // namespace ferrow
