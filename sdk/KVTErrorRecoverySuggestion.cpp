/*
 * Pulls a type, code, message and status out of the texts an error carries. The constructor does
 * the work: it parses the recovery suggestion as JSON, then reads the status off the end of the
 * localized description, and that status may replace the message just parsed. Fields that were not
 * found stay without a value, which debugDescription prints as "(null)".
 */
#include "KVTErrorRecoverySuggestion.h"

#include "KVTJSON.h"

#include <QJsonObject>

namespace kvt {

namespace {

std::optional<QString> textOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    // A number or truth value in these fields is shown the way it came.
    return QString::fromUtf8(KVTJSON::serialize(value));
}

QString describe(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("(null)");
}

} // namespace

KVTErrorRecoverySuggestion::KVTErrorRecoverySuggestion(const std::optional<ferrow::Error> &error)
{
    if (!error)
        return;
    const QString suggestion = error->localizedRecoverySuggestion();
    // Without a suggestion nothing is filled in, not even the status.
    if (suggestion.isEmpty())
        return;
    // A single blank skips only the parsing; the status is still read below.
    if (suggestion != QStringLiteral(" ")) {
        const auto parsed = KVTJSON::parse(suggestion.toUtf8(), true);
        if (parsed && parsed->isObject()) {
            const QJsonObject object = parsed->toObject();
            m_type = textOf(object, QStringLiteral("type"));
            m_code = textOf(object, QStringLiteral("code"));
            m_message = textOf(object, QStringLiteral("message"));
        }
    }
    m_status = statusWithLocalizedDescription(error->localizedDescription());
    if (m_status == 403u)
        m_message = QStringLiteral("received_forbidden_error");
}

std::optional<quint64> KVTErrorRecoverySuggestion::statusWithLocalizedDescription(
    const std::optional<QString> &description)
{
    if (!description || description->size() < 3)
        return std::nullopt;
    // "Request failed: 404" gives "404" and so 404; "code 42" gives " 42", whose blank is skipped,
    // and so 42. Three characters hold 999 at most, so the sum below cannot overflow.
    const QString tail = description->right(3);
    int i = 0;
    while (i < tail.size() && tail.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < tail.size() && (tail.at(i) == QLatin1Char('-') || tail.at(i) == QLatin1Char('+'))) {
        negative = tail.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < tail.size() && tail.at(i) >= QLatin1Char('0') && tail.at(i) <= QLatin1Char('9')) {
        value = value * 10 + (tail.at(i).unicode() - '0');
        ++i;
    }
    return static_cast<quint64>(negative ? -value : value);
}

QString KVTErrorRecoverySuggestion::debugDescription() const
{
    // One arg call fills all four places, so a "%2" inside a value stays as it is.
    return QStringLiteral("<KVTErrorRecoverySuggestion:{type=%1 code=%2 status=%3 message=%4 }>")
        .arg(describe(m_type), describe(m_code),
             m_status ? QString::number(*m_status) : QStringLiteral("(null)"), describe(m_message));
}

} // namespace kvt
