#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// The desktop's application entries (freedesktop.org Desktop Entry files, "<id>.desktop" in the
// "applications" folder of each XDG data folder). A desktop takes the first entry of an id along
// the folders, the user's first: an entry of the user's hides the installed one of the same id.
class DesktopEntry
{
public:
    // $XDG_DATA_HOME/applications, then that of each absolute folder of $XDG_DATA_DIRS
    // (/usr/local/share:/usr/share when unset), most important first.
    static QStringList applicationFolders();
    // The path of the first entry of `id` in `folders`; none when no folder has one or the id is
    // not a plain file name.
    static std::optional<QString> find(const QString &id, const QStringList &folders);

    // The keys of the "[Desktop Entry]" group (the first of a key counts), string values
    // unescaped (\s \n \t \r \\); empty when the file cannot be read.
    static QMap<QString, QString> readGroup(const QString &path);

    // A command line of an Exec key, split into arguments with the quoting and escapes that
    // desktop entry files define; field codes (%f, %U, ...) are left out, "%%" is a percent
    // sign. None when the value is malformed (an open quote, say).
    static std::optional<QStringList> splitExec(const QString &exec);
    // A program named by an entry: an absolute path as it stands, a bare name looked up in PATH;
    // empty for a relative path or a name PATH does not have.
    static QString resolveProgram(const QString &program);
};

} // namespace ferrow
