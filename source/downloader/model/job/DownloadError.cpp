#include "downloader/model/job/DownloadError.h"

#include "support/localization/L10n.h"

namespace ferrow {

namespace {

const QString Domain = QStringLiteral("FerrowOSX.DownloadError");

} // namespace

QString localizedDescription(DownloadError error)
{
    switch (error) {
    case DownloadError::attemptedMaximumRetries:
        return QStringLiteral("attempted maximum retries");
    case DownloadError::mismatchHash:
        return L10n::downloadErrorMismatchHash();
    case DownloadError::timedOut:
        return L10n::downloadErrorTimedOut();
    case DownloadError::unknown:
        return L10n::downloadErrorUnknown();
    case DownloadError::invalidName:
        return L10n::downloadErrorInvalidName();
    case DownloadError::incompleteListing:
        return L10n::downloadErrorIncompleteListing(QString());
    }
    return L10n::downloadErrorUnknown();
}

Error makeError(DownloadError error)
{
    return Error(Domain, qint64(error), {{Error::LocalizedDescriptionKey, localizedDescription(error)}});
}

std::optional<DownloadError> downloadError(const Error &error)
{
    if (error.domain() != Domain || error.code() < 0 || error.code() > qint64(DownloadError::incompleteListing))
        return std::nullopt;
    return DownloadError(error.code());
}

} // namespace ferrow
