#pragma once

#include <QString>

// Access to the program's main string table ("Localizable"). A key without a translation
// answers the key itself, so a missing text shows which one is missing.
class MCSLocalizedString
{
public:
    static QString localizedStringWithKey(const QString &key);
};
