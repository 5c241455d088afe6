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
//   FerrowFileProvider [--debug] serve
//   FerrowFileProvider [--debug] start
//   FerrowFileProvider [--debug] mount <domain>
//   FerrowFileProvider [--debug] action copy-url|copy-and-open-url <path below ~/Ferrow/<domain>>
// An anchor is written as its 16 hexadecimal digits, or as an ISO 8601 time.
struct ProviderCommand
{
    enum class Kind { Register, Unregister, List, Item, Anchor, Changes, Watch, Get, Put, Mkdir, Move, Remove, Serve, Start, Mount, Action };

    Kind kind = Kind::List;
    QString domain;
    std::optional<QString> target; // ls: a folder; item: the item; action: "/<path>" in the domain
    QStringList operands;          // get, put, mkdir, mv, rm: what follows the domain
    QString action;                // action: the custom action's identifier
    std::optional<int> pageSize;
    std::optional<QString> since;
    int intervalSeconds = 30;
    bool debug = false;

    static fileprovider::Result<ProviderCommand> parse(const QStringList &arguments);
    static QString usage();
    // The folder where a domain's items are shown: ~/Ferrow/<domain>, below the mount root ~/Ferrow.
    static QString domainFolder(const QString &domain);
    static QString mountRoot();
};

} // namespace ferrow::provider
