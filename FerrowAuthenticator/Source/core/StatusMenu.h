#pragma once

#include "BundleInfo.h"

#include <QList>
#include <QString>

namespace ferrow::authenticator {

// The six entries of the status item's menu, told apart by their tags.
class StatusMenu
{
public:
    enum Entry : int {
        header = 100,
        openMainWindow = 200,
        openLog = 201,
        clearDeviceSecret = 202,
        about = 300,
        quit = 301,
    };

    StatusMenu() = delete;

    static QList<Entry> entries();
    // The entry's title: the header names the program and its versions ("FERROW Authenticator -"
    // without them), the others come from the strings table.
    static QString title(Entry entry, const BundleInfo &bundle = BundleInfo::main());
    // Whether a tag is one of the entries.
    static bool isEntry(int tag);
};

} // namespace ferrow::authenticator
