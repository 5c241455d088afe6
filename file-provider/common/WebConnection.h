#pragma once

#include "common/APIParameters.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kvt {
class KVTHTTPSession;
}

namespace ferrow::common {

// The REST connection to one environment of the service, as the signed-in user of the shared
// credential. A value: copies share their sessions.
//
// Every request carries the client headers ("X-KVT-Client", "Accept", "content-type"), the
// bearer of the shared credential for the host (the base URL's host without its "api." label)
// and, when the shared device-secret item holds a record for that host and the credential's
// login, the device headers. A refusal of the service becomes a RailsError with the decoded
// error body; transport failures pass through as they are. With retry allowed, a 401 reloads
// the shared credential and, when it changed meanwhile, sends the request once more.
//
// Requests block the calling thread until their answer; they are made from the extension's
// tasks, never from the main thread, which must not wait on the network. They go through the
// session's network thread and are decoded on the calling thread; the main thread takes no part.
// Cancelling the calling task cancels the request in flight.
class WebConnection
{
public:
    explicit WebConnection(const QUrl &baseURL);

    QUrl baseURL() const;
    // The account of the shared credential: "localhost:18080".
    QString credentialIdentifier() const;

    // `answered` (optional) runs on the calling thread as soon as the service's answer is in with
    // a status of 2xx, before it is decoded: the caller may send its next request meanwhile.
    template <class Parameter>
    Result<typename Parameter::ResultType> makeAPICall(const Parameter &parameter, const std::optional<QByteArray> &body,
                                                       bool shouldRetry, const std::function<void()> &answered = nullptr) const
    {
        const Result<APIRequest> request = parameter.request();
        if (!request)
            return request.error();
        const Result<QJsonValue> answer = send(*request, body, shouldRetry, answered);
        if (!answer)
            return answer.error();
        return Parameter::decode(*answer);
    }

    // The callback form: the call runs in a task of its own; cancelling the progress cancels it
    // (the completion then receives the cancellation).
    template <class Parameter>
    std::shared_ptr<fileprovider::Progress>
    makeAPICallWithReturn(const Parameter &parameter, const std::optional<QByteArray> &body, bool shouldRetry,
                          std::function<void(const Result<typename Parameter::ResultType> &)> completion) const
    {
        const WebConnection connection = *this;
        return runInTask([connection, parameter, body, shouldRetry, completion] {
            completion(connection.makeAPICall(parameter, body, shouldRetry));
        });
    }

    Result<QJsonValue> send(const APIRequest &request, const std::optional<QByteArray> &body, bool shouldRetry,
                            const std::function<void()> &answered = nullptr) const;
    // A GET whose answer is not JSON (images): its body as it came. Retries as send() does.
    Result<QByteArray> fetchBytes(const APIRequest &request, bool shouldRetry) const;

    // Sessions without the service's headers, for transfers to and from storage URLs: the
    // first for downloads, the second for part uploads.
    std::shared_ptr<kvt::KVTHTTPSession> downloadSession() const;
    std::shared_ptr<kvt::KVTHTTPSession> uploadSession() const;

private:
    struct Shared;
    static std::shared_ptr<fileprovider::Progress> runInTask(std::function<void()> body);
    Result<QJsonValue> sendOnce(const APIRequest &request, const std::optional<QJsonObject> &body,
                                const std::function<void()> &answered) const;
    Result<QByteArray> fetchBytesOnce(const APIRequest &request) const;

    std::shared_ptr<Shared> m_shared;
};

} // namespace ferrow::common
