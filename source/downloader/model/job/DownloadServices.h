#pragma once

#include "core/Clock.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

namespace kvt {
class FerrowRestClient;
class KVTRestClient;
} // namespace kvt

namespace ferrow {

// What the download jobs use outside themselves. The program fills shared() once at start;
// tests give the jobs they make their own.
struct DownloadServices
{
    // The service's callback client; FerrowRestClient::shared() when none.
    kvt::FerrowRestClient *restClient = nullptr;
    // The REST client of folder listings; KVTRestClient::sharedClient() when none. The same
    // client as the callback client's.
    kvt::KVTRestClient *apiClient = nullptr;
    // Back-off and the stall watchdog run on it; Clock::shared() when none.
    std::shared_ptr<Clock> clock;
    // Usage analytics ("Complete downloading"); dropped when none.
    std::function<void(const QString &event, const QVariantMap &properties)> trackEvent;
    // Where unfinished files wait; defaultPartialFilesFolder() when empty.
    QString partialFilesFolder;
    // A transfer that receives nothing for this long fails, and is tried again.
    std::chrono::milliseconds stallTimeout{60000};

    kvt::FerrowRestClient &client() const;
    kvt::KVTRestClient &api() const;
    std::shared_ptr<Clock> clockOrShared() const;
    QString partialFolder() const;

    static DownloadServices &shared();

    // "downloads" in the program's cache folder.
    static QString defaultPartialFilesFolder();
    // Removes what the folder holds (nothing resumes across runs) and makes it (0700) when
    // missing. Entries are removed, never followed.
    static void emptyPartialFilesFolder(const QString &folder);
};

} // namespace ferrow
