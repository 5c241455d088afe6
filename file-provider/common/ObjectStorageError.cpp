/*
 * Builds the errors a storage transfer can end with, each under one domain with its own code and
 * an English description. The factories go through described(), which sets domain, code and text;
 * those with more to tell add it to the user info afterwards. status() is the way back: it takes
 * the HTTP status out of that user info again.
 */
#include "ObjectStorageError.h"

namespace ferrow::common {

const QString ObjectStorageError::Domain = QStringLiteral("Common.ObjectStorageError");
const QString ObjectStorageError::StatusKey = QStringLiteral("Common.ObjectStorageError.status");

namespace {

Error described(ObjectStorageError::Code code, const QString &text)
{
    return Error(ObjectStorageError::Domain, code, {{Error::LocalizedDescriptionKey, text}});
}

} // namespace

Error ObjectStorageError::invalidURL()
{
    return described(InvalidURL, QStringLiteral("The service gave no usable storage address."));
}

Error ObjectStorageError::unexpectedResponse(const std::optional<Error> &underlying)
{
    // The underlying error goes in as a QVariant and has to be taken out as an Error; without one
    // the key stays absent.
    Error error = described(UnexpectedResponse, QStringLiteral("The storage gave no usable answer."));
    if (underlying)
        error = error.withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(*underlying));
    return error;
}

Error ObjectStorageError::httpStatus(int status)
{
    return described(HTTPStatus, QStringLiteral("The storage refused the transfer with status %1.").arg(status))
        .withUserInfo(StatusKey, status);
}

Error ObjectStorageError::missingETag()
{
    return described(MissingETag, QStringLiteral("The storage accepted a part without naming its ETag."));
}

Error ObjectStorageError::fileChanged()
{
    return described(FileChanged, QStringLiteral("The file was modified while it was being uploaded."));
}

Error ObjectStorageError::contentsChanged()
{
    return described(ContentsChanged, QStringLiteral("Another client stored other contents on the file while the new ones were uploaded."));
}

Error ObjectStorageError::accountChanged()
{
    return described(AccountChanged, QStringLiteral("Another account signed in while the file was uploaded."));
}

Error ObjectStorageError::missingSize()
{
    return described(MissingSize, QStringLiteral("The service reports no size for the file."));
}

Error ObjectStorageError::sizeMismatch(quint64 expected, quint64 received)
{
    // The text names the received size first, against the parameter order: sizeMismatch(10, 7)
    // reads "The download has 7 bytes where the service reports 10."
    return described(SizeMismatch, QStringLiteral("The download has %1 bytes where the service reports %2.").arg(received).arg(expected));
}

Error ObjectStorageError::hashMismatch()
{
    return described(HashMismatch, QStringLiteral("The download's bytes differ from the file the service holds (SHA-1)."));
}

Error ObjectStorageError::unusableName()
{
    return described(UnusableName, QStringLiteral("The file's name cannot be used for a local file."));
}

std::optional<int> ObjectStorageError::status(const Error &error)
{
    // Domain and code are checked first because toInt() on an absent key gives 0, which would pass
    // for a status.
    if (!is(error, HTTPStatus))
        return std::nullopt;
    return error.userInfo().value(StatusKey).toInt();
}

} // namespace ferrow::common
