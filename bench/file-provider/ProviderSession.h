#pragma once

// What the file provider's benchmarks share: the local service run as a process of its own, the
// demo user signed in, and the provider set up for its domain as the sync application and the
// system would, with everything it keeps in a temporary home.

#include "fileprovider/DomainHost.h"

#include "KVTOAuthCredential.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace ferrow::bench {

[[noreturn]] void fail(const QString &why);

// Runs the event loop until `done`, at most `seconds`. Waits for events rather than spinning, so
// the loop takes no processor from the threads being measured; `wake()` nudges it from others.
bool spinUntil(const std::function<bool()> &done, int seconds);
void wake();

double median(std::vector<double> values);

// The benchmark's whole set-up: the service, the signed-in demo user and the started domain.
class ProviderSession
{
public:
    // `name` prefixes failure messages; `serviceArguments` go to the local service.
    explicit ProviderSession(const QString &name, const QStringList &serviceArguments = {});
    ~ProviderSession();

    QString host() const { return QStringLiteral("localhost:%1").arg(m_port); }
    QString bearer() const { return m_credential.accessToken().value_or(QString()); }
    QString home() const { return m_home.path(); }
    qint64 servicePid() const { return m_process.processId(); }

    // Signs in and starts the domain's provider (after whatever the caller set up before).
    std::shared_ptr<fileprovider::DomainHost> startDomain();

private:
    QTemporaryDir m_home;
    QProcess m_process;
    quint16 m_port = 0;
    kvt::KVTOAuthCredential m_credential;
    std::shared_ptr<fileprovider::DomainHost> m_host;
};

} // namespace ferrow::bench
