#pragma once

#include "application/AppServices.h"

namespace ferrow {

// Alerts as message boxes that do not block the caller: the box opens and the handler runs when
// the user answers (or closes it, which answers 0). An alert is a sheet on the program's active
// window, the one the user acts in (when another alert is in front, the window that alert
// belongs to, never the alert itself); without one it is application-modal and comes to the
// front.
// Either way it is raised and activated.
class ModalAlertPresenter : public AlertPresenter
{
public:
    void runModal(const Request &request, Handler handler) override;
    std::shared_ptr<OpenAlert> open(const Request &request, Handler handler) override;
};

} // namespace ferrow
