#pragma once

#include "vorta-sdk-updater/VORTASDKReleaseInformation.h"
#include "core/Result.h"
#include "vorta/request/VORTASDKCurrentInformation.h"

#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ferrow {

class VORTAClientAPI;

// Every failure of a version check ends here; the log says what it was.
enum class VORTASDKVersionCheckerError { invalidVersionFormat };

// Reads the two versions the update check compares: the running gateway's, through the gateway
// client, and the latest release's, from the release-information file on the service's web host.
// Each call sends its request at once and completes once, on the main thread.
class VORTASDKVersionChecker
{
public:
    static const QString ReleaseInformationPath; // "/applications/vorta-gateway-release-info.json"

    template <typename T>
    using Completion = std::function<void(const Result<T, VORTASDKVersionCheckerError> &)>;

    // `gateway` by default the process's gateway client.
    explicit VORTASDKVersionChecker(std::shared_ptr<VORTAClientAPI> gateway = nullptr);
    ~VORTASDKVersionChecker();
    VORTASDKVersionChecker(const VORTASDKVersionChecker &) = delete;
    VORTASDKVersionChecker &operator=(const VORTASDKVersionChecker &) = delete;

    void checkCurrentVersion(Completion<VORTASDKCurrentInformation> completion);
    // The file below `host` (scheme and host of the service's web host), never from a cache,
    // given 5 seconds.
    void checkLatestVersion(const QUrl &host, Completion<VORTASDKReleaseInformation> completion);

private:
    std::shared_ptr<VORTAClientAPI> m_gateway;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ferrow
