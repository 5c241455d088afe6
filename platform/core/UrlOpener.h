#pragma once

#include <QUrl>

#include <memory>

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
};

// Runs "xdg-open <url>" through a ProcessLauncher (the shared one unless given). The URL is
// one argument in its fully encoded form; no shell is involved.
class XdgUrlOpener : public UrlOpener
{
public:
    explicit XdgUrlOpener(std::shared_ptr<ProcessLauncher> launcher = nullptr);
    bool open(const QUrl &url) override;

private:
    std::shared_ptr<ProcessLauncher> m_launcher;
};

} // namespace ferrow
