/*
 * Builds a transfer account from one JSON dictionary, decoding its password with a process-wide
 * decoder. setPasswordDecoder has to run before create, which otherwise returns nothing; both
 * reach the decoder under decoderMutex. Accounts already built keep the password they were decoded
 * with.
 */
#include "model/MCSVORTAUser.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include "core/Log.h"

#include <mutex>

FERROW_LOG_TAG("MCSVORTAUser");

namespace {

std::mutex decoderMutex;
MCSVORTAUser::PasswordDecoder installedDecoder;

} // namespace

void MCSVORTAUser::setPasswordDecoder(PasswordDecoder decoder)
{
    std::lock_guard lock(decoderMutex);
    installedDecoder = std::move(decoder);
}

std::optional<MCSVORTAUser> MCSVORTAUser::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    const auto user = reader.string("user");
    // Hidden keeps the value out of the transformer's warning: a password sent as a number is
    // logged as "<redacted>".
    const auto encoded = MCSValueTransformer::stringFromObject(reader.value("password"),
                                                               MCSValueTransformer::Disclosure::Hidden);
    const auto bandrate = reader.number("bandrate");
    const auto bandwidth = reader.number("bandwidth");
    if (!user || !encoded || !bandrate || !bandwidth) {
        TLOG_WARN(QStringLiteral("incomplete large-file transfer account"));
        return std::nullopt;
    }
    PasswordDecoder decoder;
    {
        // The decoder is copied under the lock and called after it is released, so a slow decoder
        // blocks nobody and one that calls setPasswordDecoder does not deadlock.
        std::lock_guard lock(decoderMutex);
        decoder = installedDecoder;
    }
    // Calling an empty std::function would throw, so a decoder that was not installed is treated
    // like a failed decoding.
    const auto password = decoder ? decoder(*encoded) : std::nullopt;
    if (!password) {
        TLOG_WARN(QStringLiteral("the account's password does not decode"));
        return std::nullopt;
    }
    MCSVORTAUser account;
    account.m_user = *user;
    account.m_password = *password;
    account.m_bandrate = bandrate->toLongLong();
    account.m_bandwidth = bandwidth->toLongLong();
    return account;
}

QString MCSVORTAUser::description() const
{
    return MCSObject::descriptionHead("MCSVORTAUser", this)
        + QStringLiteral("user=%1; password=<redacted>; bandrate=%2; bandwidth=%3; }>")
              .arg(m_user)
              .arg(m_bandrate)
              .arg(m_bandwidth);
}
