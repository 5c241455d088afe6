#pragma once

#include "application/AppServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ferrow {

// The program's URL schemes and the desktop's default handler for them. The schemes are fixed
// when the program is built (FERROW_URL_SCHEMES). The desktop starts a scheme's handler through a
// desktop entry: the installed entry (com.brindlecove.FerrowOSX.desktop, which names the schemes
// among its MIME types) when it starts this program, else a hidden entry of the user's that only
// handles the links (a build run from its folder). Nothing is written under the installed entry's
// id: an entry of the user's of that id would take its place in the launcher. The program
// becomes the handler by "xdg-mime default", unless the desktop already names that entry.
// Everything runs through the shared ProcessLauncher; a refusal is only logged and the program
// runs on without being the handler.
class URLSchemeService : public UrlSchemeRegistrar
{
public:
    // The installed entry's identifier.
    static const QString DesktopEntryId; // "com.brindlecove.FerrowOSX.desktop"
    // The user's entry for a program the installed entry does not start.
    static const QString HandlerEntryId; // "com.brindlecove.FerrowOSX-links.desktop"

    // `program` is what the entries start; `applicationFolders` are the desktop's application
    // folders, most important first: the first is the user's, where the handler entry goes.
    URLSchemeService(QString program, QStringList applicationFolders);
    // The running program and DesktopEntry::applicationFolders().
    URLSchemeService();

    // The schemes the program was built with, in order; a build without any is a fatal stop.
    QStringList bundleURLSchemes() const override;
    void registerScheme(const QString &scheme) override;

    // The entry the desktop is to start for the schemes: the one of the installed id when it
    // starts this program, else the handler entry, written first. Empty when that cannot be
    // written. An entry an earlier version of the program wrote under the installed id, which
    // hid the launcher's, is removed first.
    QString handlerEntryId();

    // Whether the URL's scheme is one of the program's. QUrl keeps schemes in lower case, as
    // RFC 3986 makes them case-insensitive, so "FERROW:" counts as "ferrow:".
    static bool canHandleURL(const QUrl &url, const QStringList &schemes);

    // The handler entry as written: hidden from the launcher, Exec quoted as the Desktop Entry
    // format wants, every scheme a type.
    static QByteArray desktopEntry(const QString &program, const QStringList &schemes);

private:
    bool startsThisProgram(const QString &entryPath) const;
    void removeEntryOfEarlierVersion() const;

    QString m_program;
    QStringList m_applicationFolders;
    QString m_handlerEntryId;
};

} // namespace ferrow
