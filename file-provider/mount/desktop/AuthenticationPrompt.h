#pragma once

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

namespace ferrow::provider {

// Opens the authentication screen (FerrowFileProviderAction <domain>) when a request of the
// mount met a signed-out service. A file-system request cannot wait on a window, so the request
// has been answered already; the screen is shown at most once per domain at a time. Any thread.
class AuthenticationPrompt : public std::enable_shared_from_this<AuthenticationPrompt>
{
public:
    // The program beside this one unless given.
    explicit AuthenticationPrompt(QString program = {});

    void request(const QString &domain);
    bool isOpen(const QString &domain) const;

private:
    QString m_program;
    mutable std::mutex m_mutex;
    QSet<QString> m_open;
};

} // namespace ferrow::provider
