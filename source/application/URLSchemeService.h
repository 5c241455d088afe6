#pragma once

#include "application/AppServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ferrow {

// The program's URL schemes and the desktop's default handler for them. The schemes are fixed
// when the program is built (FERROW_URL_SCHEMES); the program makes itself their handler by
// writing its own desktop entry into the user's applications folder and, unless the desktop
// already names that entry, by "xdg-mime default". Everything runs through the shared
// ProcessLauncher; a refusal is only logged and the program runs on without being the handler.
class URLSchemeService : public UrlSchemeRegistrar
{
public:
    // The desktop entry's identifier, the installed entry's too, so ours takes its place.
    static const QString DesktopEntryId; // "com.brindlecove.FerrowOSX.desktop"

    // `program` is what the entry's Exec line starts; `applicationsFolder` where it is written.
    URLSchemeService(QString program, QString applicationsFolder);
    // The running program and $XDG_DATA_HOME/applications.
    URLSchemeService();

    // The schemes the program was built with, in order; a build without any is a fatal stop.
    QStringList bundleURLSchemes() const override;
    void registerScheme(const QString &scheme) override;

    // Whether the URL's scheme is one of the program's. QUrl keeps schemes in lower case, as
    // RFC 3986 makes them case-insensitive, so "FERROW:" counts as "ferrow:".
    static bool canHandleURL(const QUrl &url, const QStringList &schemes);

    // The entry as written: Exec quoted as the Desktop Entry format wants, every scheme a type.
    static QByteArray desktopEntry(const QString &program, const QStringList &schemes);

private:
    bool writeDesktopEntry();

    QString m_program;
    QString m_applicationsFolder;
    bool m_entryWritten = false;
};

} // namespace ferrow
