#pragma once

#include "support/AppEnvironment.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow {

// The enciphered host table of one file: a JSON object whose keys are host names and whose
// values are their environment entries, plus the reserved key "alias" mapping names a user may
// type to the host that holds their settings.
//
// The table is read and deciphered on first use and kept once it loaded cleanly; a failed
// load is tried again at the next use. Main thread only.
class HostTable
{
public:
    explicit HostTable(QString path);

    const QString &path() const { return m_path; }

    // The deciphered table; none (with an error line) when the file cannot be read, deciphered
    // or parsed as a JSON object.
    std::optional<QJsonObject> loadJSON();

    // The table key that holds the settings of the typed name: the name itself when it is a
    // host, else its alias target (not looked up further), else none. Exact comparison. The
    // reserved name "alias" is never a host.
    std::optional<QString> resolvedHostname(const QString &hostname);

    // The environment of a host named exactly as in the table (aliases are not followed);
    // none, with an error line, when the table holds no entry for it.
    std::optional<AppEnvironment> prepareAppEnvironment(const QString &hostname);
    // The table's entry behind prepareAppEnvironment(), for programs that make environments of
    // their own from it: the same lines are logged, nothing else is read from the entry.
    std::optional<QJsonObject> environmentEntry(const QString &hostname);

    // Whether prepareAppEnvironment() would find an entry for the host.
    bool hasEnvironment(const QString &hostname);

    static const QString AliasKey;

private:
    // The table or a fatal stop: callers cannot go on without it.
    const QJsonObject &requireTable();

    QString m_path;
    std::optional<QJsonObject> m_cache;
};

} // namespace ferrow
