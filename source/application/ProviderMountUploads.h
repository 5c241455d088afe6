#pragma once

#include "application/AppServices.h"

#include <QDBusConnection>

namespace ferrow {

// Asks the file provider's bus service (FerrowFileProvider serve) what its mounts still have to
// upload: Domains() on its registry, then PendingUploads() of each domain, summed. A provider
// that is not on the bus, or does not answer within `timeout`, has nothing waiting.
class ProviderMountUploads : public MountedFolderUploads
{
public:
    explicit ProviderMountUploads(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 2000);

    void waiting(std::function<void(Waiting)> answer) override;

    // The provider's names on the bus (its own program defines them; the main program does not
    // link it).
    static const QString ServiceName;     // "com.brindlecove.ferrow.FileProvider"
    static const QString RegistryPath;    // "/com/brindlecove/ferrow/FileProvider"
    static const QString RegistryInterface; // "com.brindlecove.ferrow.FileProvider"
    static const QString DomainInterface; // "com.brindlecove.ferrow.FileProvider.Domain"

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

} // namespace ferrow
