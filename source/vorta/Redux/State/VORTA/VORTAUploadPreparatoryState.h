#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include <QList>
#include <QUrl>

#include <optional>
#include <variant>

namespace ferrow {

// The upload window's file selection.
struct VORTAUploadPreparatoryState
{
    struct SelectedUploadFileURLs
    {
        static constexpr const char *name = "selectedUploadFileURLs";
        QList<QUrl> urls;
    };
    using Initial = VORTANamedCase<VORTAUploadPreparatoryState, "initial">;
    using WillSelectUploadFiles = VORTANamedCase<VORTAUploadPreparatoryState, "willSelectUploadFiles">;
    using Canceled = VORTANamedCase<VORTAUploadPreparatoryState, "canceled">;
    using State = std::variant<SelectedUploadFileURLs, Initial, WillSelectUploadFiles, Canceled>;

    State state = Initial{};
    std::optional<VORTAPreparatoryContext> prepContext;

    // selectUploadFiles and cancel; anything else leaves the state as it is.
    static VORTAUploadPreparatoryState reducer(const Action &action, VORTAUploadPreparatoryState state);
};

} // namespace ferrow
