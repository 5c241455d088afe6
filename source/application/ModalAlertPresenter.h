#pragma once

#include "application/AppServices.h"

namespace ferrow {

// Alerts as application-modal message boxes that do not block the caller: the box opens and
// the handler runs when the user answers (or closes it, which answers 0).
class ModalAlertPresenter : public AlertPresenter
{
public:
    void runModal(const Request &request, Handler handler) override;
};

} // namespace ferrow
