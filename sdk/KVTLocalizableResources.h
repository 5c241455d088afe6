#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvt {

// The host program's resource bundle "Localizable-Resources": the list of API error codes that
// have a text ("KVTAPIErrorCode.json", an object whose keys are the codes) and string tables
// ("<table>.json", objects of key -> text, optionally per language in "<lang>.lproj/"; the
// tables outside a language folder are English).
//
// The bundle belongs to the host program, not to this library: it is looked up as the Qt
// resource ":/Localizable-Resources" or the folder "Localizable-Resources" among the files
// installed with the program (platform Paths::dataFile).
// Without it nothing is localizable.
class KVTLocalizableResources
{
public:
    KVTLocalizableResources() = delete;

    // Uses this folder as the bundle (an empty text restores the lookup); forgets what was read.
    static void setBundlePath(const QString &path);
    static std::optional<QString> bundlePath();

    // The code list of the API errors, read once and kept; a missing or unreadable file is
    // tried again on the next call.
    static std::optional<QJsonObject> apiErrorCodes();

    // The text of `key` in `table`: the table's text when it has the key, else `defaultValue`
    // when that is not empty, else the key itself; none when there is no bundle.
    static std::optional<QString> localizedString(const QString &key, const QString &table,
                                                  const QString &defaultValue = {});
};

} // namespace kvt
