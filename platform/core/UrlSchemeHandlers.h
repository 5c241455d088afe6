#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// The desktop's default applications of URL schemes: which program a link of a scheme opens
// ("x-scheme-handler/<scheme>" among the user's MIME associations). Programs are named by their
// desktop-entry id, e.g. "com.brindlecove.FerrowAuthenticator.desktop". Tests replace the shared instance, or
// give the xdg-mime one a RecordingProcessLauncher.
class UrlSchemeHandlers
{
public:
    virtual ~UrlSchemeHandlers() = default;

    static std::shared_ptr<UrlSchemeHandlers> shared();
    static void setShared(std::shared_ptr<UrlSchemeHandlers> handlers);

    // The default application of the scheme; none when there is none or it cannot be asked.
    virtual std::optional<QString> defaultHandler(const QString &scheme) = 0;
    // Makes the program of the desktop entry the scheme's default application; false when that
    // could not be done.
    virtual bool setDefaultHandler(const QString &scheme, const QString &desktopEntryId) = 0;

    // A scheme as URLs spell it: a letter, then letters, digits, "+", "-" or ".".
    static bool isValidScheme(const QString &scheme);
    // A desktop-entry id: one plain file name ending in ".desktop".
    static bool isValidDesktopEntryId(const QString &desktopEntryId);
};

// Asks and sets the associations with xdg-mime(1) ("xdg-mime query default x-scheme-handler/S",
// "xdg-mime default ID x-scheme-handler/S") through a ProcessLauncher (the shared one unless
// given). Each call waits for its child, at most `timeout`. Schemes and ids that are not valid
// are refused without running anything.
class XdgMimeUrlSchemeHandlers : public UrlSchemeHandlers
{
public:
    explicit XdgMimeUrlSchemeHandlers(std::shared_ptr<ProcessLauncher> launcher = nullptr,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::optional<QString> defaultHandler(const QString &scheme) override;
    bool setDefaultHandler(const QString &scheme, const QString &desktopEntryId) override;

private:
    ProcessLauncher &launcher() const;

    std::shared_ptr<ProcessLauncher> m_launcher;
    std::chrono::milliseconds m_timeout;
};

} // namespace ferrow
