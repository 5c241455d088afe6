#pragma once

#include "core/Error.h"
#include "core/Result.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow {

// The gateway's 47 transport states, compared by their raw values. Families by prefix: 16
// "comm_" states while the data moves, four beginning with "complete" ("comm_complete" is not
// among them), two with "cancel", "err" and 18 "err_" states, and six others.
enum class VORTATransportStatus {
    cancel, cancelWaitRun, commCheckingDir, commComplete, commConnecting, commDirList, commFinishing,
    commHashChecking, commInitial, commMakeDir, commNextFile, commRequesting, commSetttingSpeed, commStarted,
    commTransferring, commUnknown, commWaiting, commWaitRelayResult, complete, completeDir, completeNoDiff,
    completeUnknown, err, errCheckDir, errConnectionFailed, errDisconnectServer, errEnd, errHashErr, errHashNg,
    errListReq, errLoginFail, errMakeDir, errNetwork, errRecvReq, errRelay, errSendReq, errSpeedReq, errSytem,
    errTimeout, errTransfer, errUnknownOpe, initial, suspend, suspendFromServer, unknown, unperform, waiting,
};

struct VORTATransportStatuses
{
    static constexpr int count = 47;
    static std::optional<VORTATransportStatus> fromRawValue(const QString &rawValue);
    static QString rawValue(VORTATransportStatus status);
    // The case's name ("completeNoDiff"), for logs.
    static QString caseName(VORTATransportStatus status);
    // The raw value begins with "complete": the data transport is over.
    static bool isCompleted(VORTATransportStatus status);
    static bool isCancelled(VORTATransportStatus status);
    // "err" and every "err_" state.
    static bool isError(VORTATransportStatus status);
};

// The direction of a transport.
enum class VORTATransportType { download, upload };

// One transport as the gateway reports it (GET "/transports/<id>").
struct VORTATransportInfo
{
    QString attribute;
    qint64 averageSpeed = 0;
    QString commType; // "D" or "U"
    qint64 elapsedTime = 0;
    QString file;
    QString fileID; // the file's identifier on the transfer server's side
    QString path;
    float percent = 0;
    qint64 remainTime = 0;
    qint64 size = 0;
    qint64 speed = 0; // kbps
    qint64 startTime = 0;
    QString status;
    qint64 transportedSize = 0;
    qint64 transportID = 0;
    qint64 restartMax = 0;
    qint64 restartTimes = 0;
    VORTATransportStatus transportStatus = VORTATransportStatus::unknown;
    VORTATransportType transportType = VORTATransportType::upload;

    // The seventeen members are read in their order, all required. An unknown "status" or
    // "commType" is written to the standard output and fails with the gateway client's
    // responseParse wrapping a data-corrupted error on that key.
    static Result<VORTATransportInfo, Error> decode(const QJsonValue &json);

    // "<VORTATransportInfo: [17] (U) movie.mov | comm_transferring | 1048576/4194304 25.0 | ..."
    QString description() const;
};

} // namespace ferrow
