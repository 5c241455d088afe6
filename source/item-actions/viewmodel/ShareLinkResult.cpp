/*
 * Copies what the result sheet shows out of an item mail once, in the constructor, so later
 * changes to the item mail do not reach the sheet. The static methods build a link's address and
 * the mail made from it.
 */
#include "item-actions/viewmodel/ShareLinkResult.h"

#include "model/DateAdditions.h"

#include "core/MailComposer.h"

#include "KVTRestClientSettings.h"

namespace ferrow {

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

ShareLinkResult::ShareLinkResult(const MCSItemMail &itemMail, const std::optional<QString> &password,
                                 const kvt::KVTRestClientSettings &settings)
    : m_notify(onOff(itemMail.notify()))
    , m_passwordSetting(onOff(itemMail.hasPassword()))
    , m_expiration(itemMail.expiresAt() ? mcs_string_yyyyMMdd_slash(*itemMail.expiresAt()) : QStringLiteral("OFF"))
{
    // An empty password counts as none, so showsPassword() stays false for it.
    if (itemMail.hasPassword() && password && !password->isEmpty())
        m_password = password;
    // Missing names, keys and limits become empty strings, so there is one row for every
    // destination.
    for (const MCSItemMailDestination &destination : itemMail.destinations()) {
        m_rows.push_back(Row{destination.linkName().value_or(QString()),
                             accessURL(settings, destination.accessKey().value_or(QString())),
                             MCSLocalizedDownloadLimitString(destination.downloadLimit()).value_or(QString())});
    }
}

QUrl ShareLinkResult::accessURL(const kvt::KVTRestClientSettings &settings, const QString &accessKey)
{
    // The three values go into one arg() call, which replaces the places in a single pass. A key
    // "a/b" is encoded as "a%2Fb"; with chained calls, the %2 in it could be taken for a place to
    // fill.
    const QString text = QStringLiteral("%1://%2/dl/%3")
                             .arg(settings.scheme(), settings.host(), QString::fromLatin1(QUrl::toPercentEncoding(accessKey)));
    return QUrl(text, QUrl::StrictMode);
}

QString ShareLinkResult::mailBody(const QUrl &pageURL)
{
    return pageURL.toString(QUrl::FullyEncoded);
}

QUrl ShareLinkResult::mailURL(const QUrl &pageURL)
{
    return MailComposer::mailtoURL(mailBody(pageURL));
}

} // namespace ferrow
