#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ferrow::common {

// One of the four environments of the service, and where its REST API and web pages are. The
// environments' hosts come from a configuration file, "file-provider/backends.json" among the
// programs' files (the variable FERROW_FILE_PROVIDER_BACKENDS names another file):
//   {"local": {"host": "localhost:18080", "scheme": "http"}, "staging": {...},
//    "production": {...}, "test": {...}}
// An environment missing from the file, or without a host, has no base URL.
class FerrowBackend
{
public:
    enum class Domain { local, staging, production, test };
    static const char *const ConfigurationVariable; // "FERROW_FILE_PROVIDER_BACKENDS"

    explicit FerrowBackend(Domain domain);

    // The host names of the four environments, in the order of Domain; empty for one that the
    // configuration does not give. Read afresh at every call.
    static QStringList environmentHosts();
    static QString name(Domain domain); // "local", "staging", "production", "test"

    Domain domain() const { return m_domain; }
    // "localhost:18080"; empty when the configuration does not give it.
    QString host() const { return m_host; }
    // scheme://api.host, the base of every REST call.
    std::optional<QUrl> baseURL() const;
    // scheme://host, the web pages.
    std::optional<QUrl> webURL() const;

private:
    Domain m_domain;
    QString m_host;
    QString m_scheme;
};

} // namespace ferrow::common
