#pragma once

#include "browsing/recent-events/LocalItemOpening.h"

#include "model/MCSVolume.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace ferrow {

// What the projects window asks of the rest of the program. The program's wiring fills it from
// the application delegate and volume mounting; tests record the calls. An empty function is a
// request nobody takes (it does nothing, or answers nothing).
struct ProjectsWindowServices
{
    // The user asked to open a project: mount it and remember it among the recent projects.
    std::function<void(const MCSVolume &volume)> openVolume;
    std::function<void()> showSearchWindow;
    // Sign out, unmount the service volumes and show the sign-in window.
    std::function<void()> loginByAnotherAccount;
    // Unmounts every mounted service volume; false when one was busy.
    std::function<bool()> unmountVolumes;
    // The mount paths of the mounted service volumes.
    std::function<QStringList()> connectedVolumePaths;
    // Opens the item of a recent event.
    std::shared_ptr<LocalItemOpening> itemOpener;
};

} // namespace ferrow
