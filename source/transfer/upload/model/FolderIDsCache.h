#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace ferrow {

// The identifiers of the remote folders that a folder upload creates, by local folder path.
// The empty identifier stands for a folder not created yet. Every operation is atomic; the
// lock is recursive, so an operation may run inside another on the same thread.
class FolderIDsCache
{
public:
    // Every recorded path, parents before what lies inside them: ascending by Unicode scalar
    // values of the canonically composed (NFC) texts.
    QStringList paths() const;
    std::optional<QString> get(const QString &path) const;
    void set(const QString &path, const QString &folderID);
    void reset();

    // The order of paths(): a < b by scalar values of their NFC forms.
    static bool pathLess(const QString &a, const QString &b);

private:
    mutable std::recursive_mutex m_mutex;
    QMap<QString, QString> m_folderIDs;
};

} // namespace ferrow
