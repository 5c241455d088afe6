#pragma once

#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTATransportInfo.h"

#include <algorithm>
#include <cstddef>

namespace ferrow {

// The cases of the store's action enumerations and of the states' phases are small records with
// a name for logs ("cancelSuccess") and a payload. Those whose payload is nothing, or only the
// transfer's context, are written here once:
//
//   struct VORTADownloadOperationStateAction
//   {
//       using Cancel = VORTAContextCase<VORTADownloadOperationStateAction, "cancel">;
//       ...
//   };
//
// `Owner` (the enumeration or state the case belongs to) keeps equal names of two owners apart:
// the store finds an action's enumeration by the type of its case, so no two enumerations may
// share one.

// A case's name as a template argument.
template <std::size_t Size>
struct VORTACaseName
{
    constexpr VORTACaseName(const char (&text)[Size]) { std::copy_n(text, Size, value); }
    char value[Size];
};

// A case without a payload.
template <typename Owner, VORTACaseName Name>
struct VORTANamedCase
{
    static constexpr const char *name = Name.value;
};

// A case that names its transfer by its context.
template <typename Owner, VORTACaseName Name>
struct VORTAContextCase
{
    static constexpr const char *name = Name.value;
    VORTAContext context;
};

// What a transport monitor reports of the transfer it watches, to uploads and downloads alike.
template <typename Owner>
struct VORTATransportMonitorCases
{
    struct UpdateTransportInfo
    {
        static constexpr const char *name = "updateTransportInfo";
        VORTATransportInfo info;
        VORTAContext context;
    };
    struct FailedToGetTransferInfo
    {
        static constexpr const char *name = "failedToGetTransferInfo";
        VORTAClientAPIError error;
        VORTAContext context;
    };
};

} // namespace ferrow
