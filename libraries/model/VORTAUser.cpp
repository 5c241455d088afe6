/*
 * Builds a transfer account from a JSON dictionary, decoding its password with a process-wide
 * decoder, and writes log lines that leave the password out. The decoder has to be installed
 * before the first account is created, as create() reads it anew at each call and gives up without
 * one.
 */
#include "model/VORTAUser.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include "core/Log.h"

#include <mutex>

FERROW_LOG_TAG("MCSVORTAUser");

namespace ferrow {

namespace {

// Guards installedDecoder, which setPasswordDecoder() may replace while another thread is in
// create().
std::mutex decoderMutex;
VORTAUser::PasswordDecoder installedDecoder;

} // namespace

void VORTAUser::setPasswordDecoder(PasswordDecoder decoder)
{
    std::lock_guard lock(decoderMutex);
    installedDecoder = std::move(decoder);
}

std::optional<VORTAUser> VORTAUser::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    const auto user = reader.string("user");
    const auto encoded = MCSValueTransformer::stringFromObject(reader.value("password"),
                                                               MCSValueTransformer::Disclosure::Hidden);
    const auto bandrate = reader.number("bandrate");
    const auto bandwidth = reader.number("bandwidth");
    if (!user || !encoded || !bandrate || !bandwidth) {
        TLOG_WARN(QStringLiteral("incomplete large-file transfer account"));
        return std::nullopt;
    }
    // The decoder is copied under the lock and called after it is released, so a slow decoder
    // holds up no other thread and one that calls setPasswordDecoder() does not deadlock.
    PasswordDecoder decoder;
    {
        std::lock_guard lock(decoderMutex);
        decoder = installedDecoder;
    }
    const auto password = decoder ? decoder(*encoded) : std::nullopt;
    if (!password) {
        TLOG_WARN(QStringLiteral("the account's password does not decode"));
        return std::nullopt;
    }
    return VORTAUser{*user, *password, bandrate->toLongLong(), bandwidth->toLongLong()};
}

QString VORTAUser::description() const
{
    return MCSObject::descriptionHead("MCSVORTAUser", this)
        + QStringLiteral("user=%1; password=<redacted>; bandrate=%2; bandwidth=%3; }>")
              .arg(username, QString::number(bandrate), QString::number(bandwidth));
}

QString VORTAUser::summary() const
{
    return QStringLiteral("(%1) bandrate %2 bandwidth %3").arg(username, QString::number(bandrate), QString::number(bandwidth));
}

} // namespace ferrow
