#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow::authenticator {

// What the program knows of itself: its versions ("CFBundleShortVersionString" and
// "CFBundleVersion" of the programs' history) and its desktop entry, which declares the URL
// schemes it handles (MimeType "x-scheme-handler/<scheme>") and names it to the desktop.
struct BundleInfo
{
    QString shortVersion;
    QString version;
    // The name the desktop knows the program by: its desktop entry's file name
    // ("com.brindlecove.FerrowAuthenticator.desktop").
    QString desktopEntryId;
    // The text of the desktop entry.
    QString desktopEntry;

    // This build: its versions and the desktop entry it carries (the one that is installed).
    static const BundleInfo &main();

    // The MIME types the desktop entry's "MimeType" key lists, in order; none when the entry has
    // no such key in its "[Desktop Entry]" group.
    std::optional<QStringList> mimeTypes() const;
};

// Makes sure the program's resources (strings tables, desktop entry) are registered: they live in
// a static library and are linked in only when something refers to them. Any thread, any
// number of times.
void ensureResources();

} // namespace ferrow::authenticator
