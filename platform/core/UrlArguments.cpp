#include "UrlArguments.h"

namespace ferrow {

namespace {

bool isAbsoluteUrl(const QString &text, QUrl *url = nullptr)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    if (url)
        *url = parsed;
    return true;
}

} // namespace

QStringList urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')) && isAbsoluteUrl(argument))
            urls.append(argument);
    }
    return urls;
}

QList<QUrl> toUrls(const QStringList &texts)
{
    QList<QUrl> urls;
    for (const QString &text : texts) {
        QUrl url;
        if (isAbsoluteUrl(text, &url))
            urls.append(url);
    }
    return urls;
}

QString loggableUrl(const QUrl &url)
{
    const QString redacted = QStringLiteral("<redacted>");
    QString shown = url.adjusted(QUrl::RemovePassword | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (url.hasQuery()) {
        // Split in the encoded form, where a "&" or "=" inside a value is still escaped; a field
        // without "=" may be a bare key, so it goes as a whole.
        QStringList fields = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (QString &field : fields) {
            const qsizetype equals = field.indexOf(QLatin1Char('='));
            field = equals < 0 ? (field.isEmpty() ? field : redacted) : field.left(equals + 1) + redacted;
        }
        shown += QLatin1Char('?') + fields.join(QLatin1Char('&'));
    }
    if (url.hasFragment())
        shown += QLatin1Char('#') + redacted;
    return shown;
}

} // namespace ferrow
