#include "BundleInfo.h"

#include <QFile>

// Q_INIT_RESOURCE must stand outside any namespace.
static void initAuthenticatorResources()
{
    Q_INIT_RESOURCE(AuthenticatorResources);
}

namespace ferrow::authenticator {

void ensureResources()
{
    static const bool registered = (initAuthenticatorResources(), true);
    Q_UNUSED(registered);
}

const BundleInfo &BundleInfo::main()
{
    static const BundleInfo info = [] {
        ensureResources();
        BundleInfo made;
        made.shortVersion = QStringLiteral(FERROW_VERSION);
        made.version = QStringLiteral(FERROW_BUILD_NUMBER);
        made.desktopEntryId = QStringLiteral("com.brindlecove.FerrowAuthenticator.desktop");
        QFile file(QStringLiteral(":/authenticator/desktop-entry"));
        if (file.open(QIODevice::ReadOnly))
            made.desktopEntry = QString::fromUtf8(file.readAll());
        return made;
    }();
    return info;
}

std::optional<QStringList> BundleInfo::mimeTypes() const
{
    bool inMainGroup = false;
    for (const QString &rawLine : desktopEntry.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("MimeType"))
            continue;
        QStringList types;
        for (const QString &type : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            types.append(type.trimmed());
        return types;
    }
    return std::nullopt;
}

} // namespace ferrow::authenticator
