#pragma once

#include "common/APIParameters.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kvt {
class KVTHTTPSession;
class KVTHTTPTask;
} // namespace kvt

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
// With retry allowed, a request that failed in a way that may pass (no answer, a 5xx, 408 or
// 429) goes again after the upload engine's waits (TransferRetry), up to Retries times. A GET
// always may. Any other request may have taken effect although its answer was lost, so it goes
// again only when the caller said how to look for its effect first (a Look): a folder created,
// an item moved. Without one it is not repeated.
//
// Requests block the calling thread until their answer; they are made from the extension's
// tasks, never from the main thread, which must not wait on the network. They go through the
// session's network thread and are decoded on the thread that waits for them; the main thread
// takes no part. Cancelling the waiting task cancels the request in flight. A request may also
// be sent at once and waited for later (start()), so that it is on its way before the thread
// that will wait for it is there.
class WebConnection
{
    struct Shared;

public:
    explicit WebConnection(const QUrl &baseURL);

    // How often a request that failed in a way that may pass goes again.
    static constexpr qint64 Retries = 4;
    // Whether `error` is a failure that may pass: no answer, or a 5xx, 408 or 429 of the service.
    static bool mayPassWhenRepeated(const Error &error);
    // The wait before retry `count` (1 for the first): the upload engine's, with its random part.
    static std::chrono::milliseconds retryDelay(qint64 count);
    // Multiplies every wait of retryDelay() (1 unless set). Tests keep the waits short with it.
    static void setRetryDelayScale(double scale);

    // Asked before a request that may have taken effect goes again, on the thread that waits for
    // it: the answer the request would have given when it did take effect (the call ends with it),
    // a failure (the call ends with that), or none when it did not (the request goes again).
    using Look = std::function<std::optional<Result<QJsonValue>>()>;
    // The Look of a request whose repetition does no harm, even after it took effect.
    static Look repeatAnyway();

    // Whether the service answered a request of this connection (a copy's too) at `since` or
    // later, with anything but a failure that may pass (a 5xx, 408 or 429): it is there, however
    // slow its other answers are.
    bool answeredSince(std::chrono::steady_clock::time_point since) const;

    QUrl baseURL() const;
    // The account of the shared credential: "localhost:18080".
    QString credentialIdentifier() const;
    // The login requests go as now: the shared credential's, else the recorded user's.
    QString login() const;

    template <class Parameter>
    Result<typename Parameter::ResultType> makeAPICall(const Parameter &parameter, const std::optional<QByteArray> &body,
                                                       bool shouldRetry) const
    {
        const Result<APIRequest> request = parameter.request();
        if (!request)
            return request.error();
        return awaitDecoded<Parameter>(*start(*request, body, shouldRetry));
    }
    // The same, for a request that may have taken effect: `look` finds out before it goes again.
    template <class Parameter>
    Result<typename Parameter::ResultType> makeAPICall(const Parameter &parameter, const std::optional<QByteArray> &body,
                                                       bool shouldRetry, Look look) const
    {
        const Result<APIRequest> request = parameter.request();
        if (!request)
            return request.error();
        return awaitDecoded<Parameter>(*start(*request, body, shouldRetry, nullptr, std::move(look)));
    }

    // The same, sent once (no tries again) and given up as timed out once no byte of it went out
    // or came in for `idle`: a quick look whether the service answers at all, where a request's
    // own time-out is long enough for the slowest answer the service gives. It goes on
    // connections of its own, beside the requests under way, however many of those the service
    // holds unanswered.
    template <class Parameter>
    Result<typename Parameter::ResultType> makeAPICallOnce(const Parameter &parameter, std::chrono::milliseconds idle) const
    {
        const Result<APIRequest> request = parameter.request();
        if (!request)
            return request.error();
        return awaitDecoded<Parameter>(*start(*request, std::nullopt, false, nullptr, {}, idle));
    }

    // A request sent at once, whose answer is waited for later, by whichever thread wants it.
    class Call
    {
    public:
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

        // Waits on the calling thread for the answer (cancelling the calling task cancels the
        // request). With retry allowed, a 401 reloads the shared credential and, when it changed
        // since the request went out, sends the request once more from here, and a failure that
        // may pass sends it again from here after a wait (see the class). Once per call.
        Result<QJsonValue> await();
        // Waits as await() does, and has `read` read the JSON text of a 2xx answer; where it
        // answers none, the text is parsed as await() parses it and `decode` decodes the value.
        // A failure, and what a Look found, are await()'s.
        template <class T>
        Result<T> awaitRead(const std::function<std::optional<T>(QByteArrayView)> &read,
                            const std::function<Result<T>(const QJsonValue &)> &decode)
        {
            Received received = receive();
            if (received.ended) {
                if (!*received.ended)
                    return received.ended->error();
                return decode(**received.ended);
            }
            if (std::optional<T> value = read(received.text))
                return std::move(*value);
            const Result<QJsonValue> parsed = parse(received);
            if (!parsed)
                return parsed.error();
            return decode(*parsed);
        }
        // Cancels the request (or its second try); await() then answers the cancellation.
        void cancel();

    private:
        friend class WebConnection;
        struct Pending;
        // What the wait for the answer ended with: the text of a 2xx answer and the request
        // that got it, or (`ended`) the call's result without one: a failure, or what a Look
        // found.
        struct Received
        {
            std::optional<Result<QJsonValue>> ended;
            QByteArray text;
            std::shared_ptr<kvt::KVTHTTPTask> httpTask;
        };
        Call() = default;
        // Sends the request (again), unless the call was cancelled.
        void send();
        Result<QByteArray> awaitSent();
        // Waits for the answer, asking again as await() says.
        Received receive();
        // The value of the JSON text of a 2xx answer, or the decoding error.
        Result<QJsonValue> parse(const Received &received) const;
        // Waits before a retry; false when the call or its task was cancelled meanwhile.
        bool pause(std::chrono::milliseconds delay);

        std::shared_ptr<Shared> m_shared;
        QByteArray m_method;
        QString m_path;
        std::optional<QJsonObject> m_parameters;
        bool m_shouldRetry = false;
        bool m_repeatable = false; // a GET, or a request with a Look
        std::optional<std::chrono::milliseconds> m_idle; // the request's own time-out; none: the session's
        Look m_look;
        std::function<void()> m_answered;
        std::optional<QString> m_tokenUsed;
        std::mutex m_mutex;
        std::condition_variable m_cancellation;
        bool m_cancelled = false;
        std::optional<Error> m_failure; // why nothing (more) was sent
        std::shared_ptr<Pending> m_pending;
        std::shared_ptr<kvt::KVTHTTPTask> m_httpTask;
    };

    // Sends the request without waiting for its answer; Call::await() takes it. A calling task
    // that is cancelled sends nothing. `answered` (optional) runs as soon as the service's answer
    // is in with a status of 2xx, before anyone decodes it, on the thread that received it (the
    // session's network thread): it must be quick and must not wait. The caller may send its
    // next request from there. `idle` (optional) makes the request a quick look
    // (makeAPICallOnce): how long it may go without a byte going out or coming in.
    template <class Parameter>
    std::shared_ptr<Call> startAPICall(const Parameter &parameter, bool shouldRetry, std::function<void()> answered = nullptr) const
    {
        const Result<APIRequest> request = parameter.request();
        if (!request)
            return failedCall(request.error());
        return start(*request, std::nullopt, shouldRetry, std::move(answered));
    }
    std::shared_ptr<Call> start(const APIRequest &request, const std::optional<QByteArray> &body, bool shouldRetry,
                                std::function<void()> answered = nullptr, Look look = {},
                                std::optional<std::chrono::milliseconds> idle = std::nullopt) const;

    // A call's answer as the parameter's result.
    template <class Parameter>
    static Result<typename Parameter::ResultType> decoded(const Result<QJsonValue> &answer)
    {
        if (!answer)
            return answer.error();
        return Parameter::decode(*answer);
    }
    // Waits for a call's answer as the parameter's result: read straight from the answer's text
    // where the parameter can read it so (a static read(), as Call::awaitRead() takes), else
    // decoded from its JSON value.
    template <class Parameter>
    static Result<typename Parameter::ResultType> awaitDecoded(Call &call)
    {
        using T = typename Parameter::ResultType;
        if constexpr (requires(QByteArrayView text) { Parameter::read(text); })
            return call.awaitRead<T>(&Parameter::read, &Parameter::decode);
        else
            return decoded<Parameter>(call.await());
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
                            Look look = {}) const;
    // A GET whose answer is not JSON (images): its body as it came. Retries as send() does.
    Result<QByteArray> fetchBytes(const APIRequest &request, bool shouldRetry) const;

    // Sessions without the service's headers, for transfers to and from storage URLs: the
    // first for downloads, the second for part uploads.
    std::shared_ptr<kvt::KVTHTTPSession> downloadSession() const;
    std::shared_ptr<kvt::KVTHTTPSession> uploadSession() const;

private:
    static std::shared_ptr<fileprovider::Progress> runInTask(std::function<void()> body);
    static std::shared_ptr<Call> failedCall(const Error &error);
    Result<QByteArray> fetchBytesOnce(const APIRequest &request) const;

    std::shared_ptr<Shared> m_shared;
};

} // namespace ferrow::common
