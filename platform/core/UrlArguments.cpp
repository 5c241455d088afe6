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

} // namespace ferrow
