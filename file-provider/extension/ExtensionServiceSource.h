#pragma once

#include "common/Bundle.h"
#include "common/Records.h"

#include "fileprovider/Result.h"

#include "core/Error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::provider {

class Extension;

// The service the provider offers its host (the sync application) for one domain: the transfers
// the extension runs, and its log written to a file of the application group's container. It
// holds its extension weakly: once the extension is gone it reports no transfers.
class ExtensionServiceSource
{
public:
    explicit ExtensionServiceSource(std::weak_ptr<Extension> extension);

    // The extension's transfers whose action is `action` ("create", ...), in their order. The
    // type is not examined.
    std::vector<common::Transfer> currentTransfers(const QString &type, const QString &action) const;
    // Copies the provider's log files, oldest first, into `exportLogFilename` in the group's
    // container; the written file's path, or the error.
    fileprovider::Result<QString> exportLog() const;

    // "copy", "create", "modify", "move", "rename", "restore", "trash", "unknown".
    static QString actionName(common::KVTEventActionType action);
    static const QString ErrorDomain; // "com.brindlecove.ferrow.macos.fileprovider.service"
    enum Code : int { NoContainer = 1, ExportFailed = 2 };

private:
    std::weak_ptr<Extension> m_extension;
    common::Logger m_logger{QStringLiteral("ExtensionServiceSource")};
};

} // namespace ferrow::provider
