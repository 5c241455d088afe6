#include "item-actions/metadata/MetadataTags.h"

#include "support/localization/L10n.h"
#include "model/StringNormalization.h"

#include <QJsonArray>

namespace ferrow::MetadataTags {

QString textOfTags(const std::vector<MCSItemTag> &tags)
{
    QStringList words;
    for (const MCSItemTag &tag : tags)
        words.append(tag.word().value_or(QString()));
    return words.join(QStringLiteral(", "));
}

QStringList tokens(const QString &text)
{
    QStringList result;
    // A line break ends a tag too, as Return does in a token field.
    QString separated = text;
    separated.replace(QLatin1Char('\n'), QLatin1Char(','));
    for (const QString &token : separated.split(QLatin1Char(','))) {
        const QString trimmed = token.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

QJsonObject parameter(const QString &text)
{
    return QJsonObject{{QStringLiteral("tags"), QJsonArray::fromStringList(tokens(text))}};
}

MCSTagValidationResult validateTags(const QString &text)
{
    const QStringList pairs = surrogatePairs(text);
    if (!pairs.isEmpty())
        return MCSTagValidationResult::invalidResult(L10n::metadataAlertTagInvalidChar(pairs.join(QLatin1Char(','))));
    for (const QString &token : tokens(text)) {
        if (token.size() > MaximumTagLength)
            return MCSTagValidationResult::invalidResult(L10n::metadataAlertTagInvalidLength(MaximumTagLength));
    }
    return MCSTagValidationResult::validResult();
}

std::optional<QString> toolTipString(const QString &text)
{
    const QStringList words = tokens(text);
    if (words.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const QString &word : words)
        lines.append(QStringLiteral("- ") + word);
    return lines.join(QLatin1Char('\n'));
}

} // namespace ferrow::MetadataTags
