#pragma once

#include "Clock.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrow {

class ProcessLauncher;

// Opens a URL with the desktop's handler for its scheme (the browser for web pages, the
// file manager for folders). Tests replace the shared opener with RecordingUrlOpener
// (platform_testing).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    static std::shared_ptr<UrlOpener> shared();
    static void setShared(std::shared_ptr<UrlOpener> opener);

    // False when the URL is not an absolute URL or the handler could not be started.
    virtual bool open(const QUrl &url) = 0;
    // For a URL that carries a secret (a sign-in token): the URL must not appear in any
    // process's arguments, where every local user can read it. The browser still lands on
    // exactly this URL.
    virtual bool openCarryingSecret(const QUrl &url) = 0;
};

// Runs "xdg-open <url>" through a ProcessLauncher (the shared one unless given). The URL is
// one argument in its fully encoded form; no shell is involved.
//
// A URL carrying a secret goes through a hand-off page instead: a user-only (0600) HTML file in
// a user-only folder of the runtime directory that forwards to the URL; xdg-open is given the
// file's path, and the file is removed after PageLifetime (or, when the program ended first, by
// the next hand-off).
class XdgUrlOpener : public UrlOpener
{
public:
    static constexpr std::chrono::milliseconds PageLifetime{60'000};

    explicit XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher = nullptr,
                          std::shared_ptr<Clock> clock = nullptr);
    bool open(const QUrl &url) override;
    bool openCarryingSecret(const QUrl &url) override;

    // The folder of the hand-off pages: $XDG_RUNTIME_DIR/ferrow-pages.
    static QString pagesDirectory();
    // The hand-off page's text for `url`.
    static QByteArray forwardingPage(const QUrl &url);

private:
    bool start(const QString &argument, const QString &shown);
    void removeStalePages() const;

    std::shared_ptr<ProcessLauncher> m_launcher;
    std::shared_ptr<Clock> m_clock;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Timer>> m_removals;
};

} // namespace ferrow
