#pragma once

#include "core/UrlSchemeHandlers.h"

#include <QMap>
#include <QString>

namespace ferrow::test {

// The desktop's scheme associations in memory: `handlers` maps a scheme to the desktop entry of
// its default application.
class MemoryUrlSchemeHandlers : public UrlSchemeHandlers
{
public:
    std::optional<QString> defaultHandler(const QString &scheme) override
    {
        return handlers.contains(scheme) ? std::optional<QString>(handlers.value(scheme)) : std::nullopt;
    }
    bool setDefaultHandler(const QString &scheme, const QString &desktopEntryId) override
    {
        ++sets;
        if (!accept)
            return false;
        handlers.insert(scheme, desktopEntryId);
        return true;
    }

    QMap<QString, QString> handlers;
    bool accept = true;
    int sets = 0;
};

} // namespace ferrow::test
