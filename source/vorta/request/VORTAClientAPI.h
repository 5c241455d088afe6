#pragma once

#include "vorta/request/VORTAClientRequest.h"
#include "vorta/request/VORTAGetSDKInfoRequest.h"
#include "vorta/request/VORTAGetTransportInfoRequest.h"
#include "vorta/request/VORTAPingRequest.h"

#include "core/Clock.h"

#include <QJsonDocument>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// The program's only way to the large-file gateway, a separate program on the user's machine
// with a REST interface on the loopback address. Every call makes one HTTP exchange (repeated
// only as VORTAClientRequestRetrier decides) and completes once, on the main thread, with the
// request's result or a VORTAClientAPIError. No state is kept between calls.
class VORTAClientAPI
{
public:
    static const QString DefaultBaseURL; // "http://localhost:6125/REST/v1"
    // Development builds read the base URL from this variable when it is set.
    static const char *const BaseURLVariable; // "FERROW_VORTA_GATEWAY_URL"

    struct Configuration
    {
        QUrl baseURL = QUrl(DefaultBaseURL);
        std::shared_ptr<Clock> clock = Clock::shared();
        // Qt has no default request time-out; without one a hung gateway would stall the
        // transport monitor for ever.
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
        // The user whose processes alone may answer on the gateway's port (tests); this user
        // when none.
        std::optional<uint> loopbackOwner;
    };

    template <typename T>
    using Completion = std::function<void(const Result<T, VORTAClientAPIError> &)>;

    explicit VORTAClientAPI(Configuration configuration);

    // The process's client, made on first use.
    static std::shared_ptr<VORTAClientAPI> shared();
    // Replaces it (tests); none makes a new one on the next shared().
    static void setShared(std::shared_ptr<VORTAClientAPI> client);

    const QUrl &baseURL() const { return m_configuration.baseURL; }
    const std::shared_ptr<VORTAHTTPSession> &session() const { return m_session; }

    std::shared_ptr<VORTAHTTPTask> ping(Completion<bool> completion);
    // What to tell the user when the gateway does not answer: that a program of another user
    // holds its port on this machine (whose answers are never read), naming the port, or that
    // it is not running.
    QString notRunningDescription() const;
    std::shared_ptr<VORTAHTTPTask> getSDKInfo(Completion<VORTASDKCurrentInformation> completion);
    std::shared_ptr<VORTAHTTPTask> getTransportInfo(qint64 transportID, Completion<VORTATransportInfo> completion);

    // A data request (create, suspend, cancel): the body goes out as JSON, the status is
    // checked against 200-299, and the request's own rules make the result.
    template <typename Request>
    std::shared_ptr<VORTAHTTPTask> send(const Request &request, Completion<typename Request::ResultType> completion)
    {
        VORTAHTTPRequest http = makeRequest(request.method, request.path, request.parameters(), true);
        return m_session->send(http, [http, completion = std::move(completion)](const VORTAHTTPResponse &response) {
            completion(Request::handleResponse(VORTADataResponse{http, response}));
        });
    }

private:
    template <typename Request>
    std::shared_ptr<VORTAHTTPTask> sendJSON(const Request &request, Completion<typename Request::ResultType> completion)
    {
        VORTAHTTPRequest http = makeRequest(request.method, request.path, std::nullopt, false);
        return m_session->send(http, [http, completion = std::move(completion)](const VORTAHTTPResponse &response) {
            completion(Request::handleResponse(VORTAJSONResponse{http, response, parseJSON(response)}));
        });
    }

    VORTAHTTPRequest makeRequest(const QByteArray &method, const QString &path,
                                 const std::optional<QJsonObject> &parameters, bool validatesStatus) const;
    // The body as JSON, fragments (a bare text or number) included; the transport error or a
    // JSONSerializationDomain error otherwise.
    static Result<QJsonValue, Error> parseJSON(const VORTAHTTPResponse &response);

    Configuration m_configuration;
    std::shared_ptr<VORTAHTTPSession> m_session;
};

} // namespace ferrow
