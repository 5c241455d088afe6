#pragma once

#include "FaultInjector.h"
#include "LoopbackListeners.h"
#include "RequestLog.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QElapsedTimer;

namespace httplib {
struct Request;
struct Response;
class Server;
class Client;
} // namespace httplib

namespace ferrow::dev {

// The stand-in of the large-file gateway, the program that runs on the user's machine and moves
// the data: its REST interface under "/REST/v1" on both loopback addresses, and transports that
// really send a local file to the transfer server named in the command (TransferPeer) or receive
// one from it into a local folder.
//
//   GET  /REST/v1/app                {version, build}
//   GET  /REST/v1/transports/<id>    the transport's record (17 members); 0 and unknown numbers
//                                    are 404 with an error body {api_code, err_code, err_reason}
//   POST /REST/v1/transports         {"command": "file_send_direct" | "file_receive_direct" |
//                                    "suspend_all" | "cancel_all", ...}: a transfer answers 201
//                                    with Location ".../transports/<id>"; the other two 200
//
// A transport goes comm_initial, comm_connecting (signing in with the command's account:
// err_login_fail), comm_transferring, comm_hash_checking (CRC-32C against the server's:
// err_hash_ng) to complete. A dropped data connection is resumed where the server stands, up to
// restart_max times, then err_network. Only TCP: the first of "proto" and "alt_proto" that is
// "TCP" picks the port, else err_connection_failed; only loopback peers are reached.
//
// Every request passes the request log (the command's password redacted), then the faults
// (status, body, handler, delay), then its route. Thread-safe.
class GatewayService
{
public:
    // How a transport that would otherwise complete ends.
    enum class Ending { complete, completeNoDiff, errNetwork, cancel };

    GatewayService();
    ~GatewayService();
    GatewayService(const GatewayService &) = delete;
    GatewayService &operator=(const GatewayService &) = delete;

    bool start(quint16 port, bool ipv6, QString *error = nullptr);
    // Cancels the running transports and waits for them.
    void stop();
    bool isRunning() const { return m_listeners.isRunning(); }
    quint16 port() const { return m_listeners.port(); }
    // "http://localhost:PORT/REST/v1"
    QString baseUrl() const;

    RequestLog &log() { return m_log; }
    FaultInjector &faults() { return m_faults; }

    // --- test controls; each applies to transports created afterwards
    void setVersion(const QString &version, int build);
    // errNetwork and cancel end a transport half-way through its data.
    void setEnding(Ending ending);
    // The data connection drops once after this many bytes (0: never).
    void setDropLegAfter(qint64 bytes);
    // Bytes per second of every transport's data (0: as fast as it goes).
    void setPacing(qint64 bytesPerSecond);
    void setRestartMax(int restartMax);
    // The records report the size as 0.
    void setReportsSizeZero(bool zero);
    // The records report this status text instead of the transport's own (none: their own).
    void setStatusOverride(const std::optional<QString> &status);

    int transportCount() const;
    // The record of a transport, as GET answers it (without the status override).
    std::optional<QJsonObject> record(int transportID) const;
    // Waits until the transport is no longer running (complete, an error, cancelled).
    bool waitUntilFinished(int transportID, std::chrono::milliseconds timeout) const;

private:
    struct Transport;
    struct Controls
    {
        QString version = QStringLiteral("4.2.0");
        int build = 420;
        Ending ending = Ending::complete;
        qint64 dropLegAfter = 0;
        qint64 pacing = 0;
        int restartMax = 3;
        bool reportsSizeZero = false;
        std::optional<QString> statusOverride;
    };

    void install(httplib::Server &server);
    void handle(const httplib::Request &request, httplib::Response &response,
                const std::function<void(GatewayService *, const httplib::Request &, httplib::Response &)> &route);
    void app(const httplib::Request &request, httplib::Response &response);
    void transportRecord(const httplib::Request &request, httplib::Response &response);
    void createTransport(const httplib::Request &request, httplib::Response &response);
    void suspendAll();
    void cancelAll();

    // How one leg of data went on after a chunk.
    enum class LegEnd { more, dropped, cancelled, suspended, ended };

    void run(const std::shared_ptr<Transport> &transport);
    // Each answers the transport's final status.
    QString runUpload(Transport &transport);
    QString commitUpload(Transport &transport, httplib::Client &client, const std::string &sessionPath, qint64 size,
                         const QByteArray &check);
    QString runDownload(Transport &transport);
    void setStatus(Transport &transport, const QString &status);
    // The size of what a download receives, known from its first answer, and the status that says so.
    void startTransferring(Transport &transport, qint64 size);
    // Records the progress, keeps the pace and applies the controls.
    LegEnd afterChunk(Transport &transport, qint64 position, qint64 legBytes, const QElapsedTimer &legClock);
    // The final status of a transport stopped by a cancel, a suspend or an ending control.
    QString interrupted(Transport &transport, LegEnd end);
    // Counts a resume; false when no more are allowed.
    bool mayResume(Transport &transport);
    QString completed(const Transport &transport) const;
    bool waitUnlessStopping(std::chrono::milliseconds delay);

    LoopbackListeners m_listeners;
    RequestLog m_log;
    FaultInjector m_faults;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Controls m_controls;
    std::map<int, std::shared_ptr<Transport>> m_transports;
    int m_nextTransportID = 1;
    bool m_stopping = false;
};

} // namespace ferrow::dev
