#pragma once

#include "fileprovider/Result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow::provider {

// The program's command line:
//   FerrowFileProvider [--debug] register <domain>
//   FerrowFileProvider [--debug] unregister <domain>
//   FerrowFileProvider [--debug] ls <domain> [<folder id> | /<path>] [--page-size <n>]
//   FerrowFileProvider [--debug] item <domain> <id>
//   FerrowFileProvider [--debug] anchor <domain>
//   FerrowFileProvider [--debug] changes <domain> [--since <anchor>]
//   FerrowFileProvider [--debug] watch <domain> [--interval <seconds>]
//   FerrowFileProvider [--debug] get <domain> <id> [<local path>]
//   FerrowFileProvider [--debug] put <domain> <local file> <folder id>
//   FerrowFileProvider [--debug] mkdir <domain> <folder id> <name>
//   FerrowFileProvider [--debug] mv <domain> <id> <folder id> [<new name>]
//   FerrowFileProvider [--debug] rm <domain> <id>
// An anchor is written as its 16 hexadecimal digits, or as an ISO 8601 time.
struct ProviderCommand
{
    enum class Kind { Register, Unregister, List, Item, Anchor, Changes, Watch, Get, Put, Mkdir, Move, Remove };

    Kind kind = Kind::List;
    QString domain;
    std::optional<QString> target; // ls: a folder; item: the item
    QStringList operands;          // get, put, mkdir, mv, rm: what follows the domain
    std::optional<int> pageSize;
    std::optional<QString> since;
    int intervalSeconds = 30;
    bool debug = false;

    static fileprovider::Result<ProviderCommand> parse(const QStringList &arguments);
    static QString usage();
};

} // namespace ferrow::provider
