#include "vorta/request/VORTATransportInfo.h"

#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTADecodingError.h"

#include <QJsonObject>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ferrow {

namespace {

struct StatusEntry
{
    VORTATransportStatus status;
    const char *rawValue;
    const char *caseName;
};

constexpr std::array<StatusEntry, VORTATransportStatuses::count> Statuses{{
    {VORTATransportStatus::cancel, "cancel", "cancel"},
    {VORTATransportStatus::cancelWaitRun, "cancel_wait_run", "cancelWaitRun"},
    {VORTATransportStatus::commCheckingDir, "comm_checking_dir", "commCheckingDir"},
    {VORTATransportStatus::commComplete, "comm_complete", "commComplete"},
    {VORTATransportStatus::commConnecting, "comm_connecting", "commConnecting"},
    {VORTATransportStatus::commDirList, "comm_dir_list", "commDirList"},
    {VORTATransportStatus::commFinishing, "comm_finishing", "commFinishing"},
    {VORTATransportStatus::commHashChecking, "comm_hash_checking", "commHashChecking"},
    {VORTATransportStatus::commInitial, "comm_initial", "commInitial"},
    {VORTATransportStatus::commMakeDir, "comm_make_dir", "commMakeDir"},
    {VORTATransportStatus::commNextFile, "comm_next_file", "commNextFile"},
    {VORTATransportStatus::commRequesting, "comm_requesting", "commRequesting"},
    {VORTATransportStatus::commSetttingSpeed, "comm_settting_speed", "commSetttingSpeed"},
    {VORTATransportStatus::commStarted, "comm_started", "commStarted"},
    {VORTATransportStatus::commTransferring, "comm_transferring", "commTransferring"},
    {VORTATransportStatus::commUnknown, "comm_unknown", "commUnknown"},
    {VORTATransportStatus::commWaiting, "comm_waiting", "commWaiting"},
    {VORTATransportStatus::commWaitRelayResult, "comm_wait_relay_result", "commWaitRelayResult"},
    {VORTATransportStatus::complete, "complete", "complete"},
    {VORTATransportStatus::completeDir, "complete_dir", "completeDir"},
    {VORTATransportStatus::completeNoDiff, "complete_no_diff", "completeNoDiff"},
    {VORTATransportStatus::completeUnknown, "complete_unknown", "completeUnknown"},
    {VORTATransportStatus::err, "err", "err"},
    {VORTATransportStatus::errCheckDir, "err_check_dir", "errCheckDir"},
    {VORTATransportStatus::errConnectionFailed, "err_connection_failed", "errConnectionFailed"},
    {VORTATransportStatus::errDisconnectServer, "err_disconnect_server", "errDisconnectServer"},
    {VORTATransportStatus::errEnd, "err_end", "errEnd"},
    {VORTATransportStatus::errHashErr, "err_hash_err", "errHashErr"},
    {VORTATransportStatus::errHashNg, "err_hash_ng", "errHashNg"},
    {VORTATransportStatus::errListReq, "err_list_req", "errListReq"},
    {VORTATransportStatus::errLoginFail, "err_login_fail", "errLoginFail"},
    {VORTATransportStatus::errMakeDir, "err_make_dir", "errMakeDir"},
    {VORTATransportStatus::errNetwork, "err_network", "errNetwork"},
    {VORTATransportStatus::errRecvReq, "err_recv_req", "errRecvReq"},
    {VORTATransportStatus::errRelay, "err_relay", "errRelay"},
    {VORTATransportStatus::errSendReq, "err_send_req", "errSendReq"},
    {VORTATransportStatus::errSpeedReq, "err_speed_req", "errSpeedReq"},
    {VORTATransportStatus::errSytem, "err_sytem", "errSytem"},
    {VORTATransportStatus::errTimeout, "err_timeout", "errTimeout"},
    {VORTATransportStatus::errTransfer, "err_transfer", "errTransfer"},
    {VORTATransportStatus::errUnknownOpe, "err_unknown_ope", "errUnknownOpe"},
    {VORTATransportStatus::initial, "initial", "initial"},
    {VORTATransportStatus::suspend, "suspend", "suspend"},
    {VORTATransportStatus::suspendFromServer, "suspend_from_server", "suspendFromServer"},
    {VORTATransportStatus::unknown, "unknown", "unknown"},
    {VORTATransportStatus::unperform, "unperform", "unperform"},
    {VORTATransportStatus::waiting, "waiting", "waiting"},
}};

const StatusEntry &entryOf(VORTATransportStatus status)
{
    return Statuses[size_t(status)];
}

// The shortest decimal text that reads back as the same Float: positional, with ".0" after a
// whole number ("10.0", "100.0", "7.421875"); the exponent form only below 0.0001 or from 2^24
// on ("1e+10").
QString shortestFloatText(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    const float magnitude = std::fabs(value);
    const bool positional = magnitude == 0 || (magnitude >= 1e-4f && magnitude < 16777216.0f);
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       positional ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
    if (positional && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

Error unknownValue(const char *key, const QString &value)
{
    const QString name = QLatin1String(key);
    std::fputs(qPrintable(QStringLiteral("**** Decode VORTATransportInfo error. unknown %1: \"%2\"\n").arg(name, value)),
               stdout);
    std::fflush(stdout);
    const QString label = name == QLatin1String("status") ? QStringLiteral("Unknown status: ")
                                                          : QStringLiteral("Unknown commType: ");
    return VORTAClientAPIError::responseParse(
               VORTADecodingError::make(VORTADecodingError::dataCorrupted, name, label + value))
        .toError();
}

} // namespace

std::optional<VORTATransportStatus> VORTATransportStatuses::fromRawValue(const QString &rawValue)
{
    for (const StatusEntry &entry : Statuses) {
        if (rawValue == QLatin1String(entry.rawValue))
            return entry.status;
    }
    return std::nullopt;
}

QString VORTATransportStatuses::rawValue(VORTATransportStatus status)
{
    return QLatin1String(entryOf(status).rawValue);
}

QString VORTATransportStatuses::caseName(VORTATransportStatus status)
{
    return QLatin1String(entryOf(status).caseName);
}

bool VORTATransportStatuses::isCompleted(VORTATransportStatus status)
{
    return rawValue(status).startsWith(QLatin1String("complete"));
}

bool VORTATransportStatuses::isCancelled(VORTATransportStatus status)
{
    return rawValue(status).startsWith(QLatin1String("cancel"));
}

bool VORTATransportStatuses::isError(VORTATransportStatus status)
{
    const QString raw = rawValue(status);
    return raw == QLatin1String("err") || raw.startsWith(QLatin1String("err_"));
}

Result<VORTATransportInfo, Error> VORTATransportInfo::decode(const QJsonValue &json)
{
    if (!json.isObject()) {
        return VORTADecodingError::make(VORTADecodingError::typeMismatch, QString(),
                                        QStringLiteral("Expected to decode a dictionary."));
    }
    VORTAJSONReader reader(json.toObject());
    VORTATransportInfo info;
    info.attribute = reader.string(QStringLiteral("attribute"));
    info.averageSpeed = reader.int64(QStringLiteral("average_speed"));
    info.commType = reader.string(QStringLiteral("commType"));
    info.elapsedTime = reader.int64(QStringLiteral("elapsed_time"));
    info.file = reader.string(QStringLiteral("file"));
    info.fileID = reader.string(QStringLiteral("file_id"));
    info.path = reader.string(QStringLiteral("path"));
    info.percent = reader.floatValue(QStringLiteral("percent"));
    info.remainTime = reader.int64(QStringLiteral("remain_time"));
    info.size = reader.int64(QStringLiteral("size"));
    info.speed = reader.int64(QStringLiteral("speed"));
    info.startTime = reader.int64(QStringLiteral("start_time"));
    info.status = reader.string(QStringLiteral("status"));
    info.transportedSize = reader.int64(QStringLiteral("transfered_size"));
    info.transportID = reader.int64(QStringLiteral("transport_id"));
    info.restartMax = reader.int64(QStringLiteral("restart_max"));
    info.restartTimes = reader.int64(QStringLiteral("restart_times"));
    if (reader.error())
        return *reader.error();

    const auto status = VORTATransportStatuses::fromRawValue(info.status);
    if (!status)
        return unknownValue("status", info.status);
    if (info.commType == QLatin1String("D"))
        info.transportType = VORTATransportType::download;
    else if (info.commType == QLatin1String("U"))
        info.transportType = VORTATransportType::upload;
    else
        return unknownValue("commType", info.commType);
    info.transportStatus = *status;
    return info;
}

QString VORTATransportInfo::description() const
{
    // Joined piece by piece: names and statuses come from the gateway and may hold "%".
    return QStringLiteral("<VORTATransportInfo: [") + QString::number(transportID) + QStringLiteral("] (") + commType
        + QStringLiteral(") ") + file + QStringLiteral(" | ") + status + QStringLiteral(" | ")
        + QString::number(transportedSize) + QLatin1Char('/') + QString::number(size) + QLatin1Char(' ')
        + shortestFloatText(percent) + QStringLiteral(" | ") + QString::number(speed) + QStringLiteral("(kbps) | resume ")
        + QString::number(restartTimes) + QLatin1Char('/') + QString::number(restartMax) + QStringLiteral(" >");
}

} // namespace ferrow
