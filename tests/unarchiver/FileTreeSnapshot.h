#pragma once

#include <QString>

#include <map>
#include <string>

// What a folder holds, recursively, without following links: for each relative path its type,
// size, modification time, link target and contents digest. Two equal snapshots mean nothing
// was created, changed or removed.
struct FileTreeSnapshot
{
    std::map<std::string, std::string> entries;

    static FileTreeSnapshot take(const QString &root);
    bool operator==(const FileTreeSnapshot &other) const { return entries == other.entries; }
};

std::ostream &operator<<(std::ostream &stream, const FileTreeSnapshot &snapshot);
