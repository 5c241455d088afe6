/*
 * Turns model values into the text, icons and flags that window fields show. The transformers keep
 * no state and don't call one another; the two that take an image name share the lookup in
 * namedImage.
 */
#include "ValueTransformers.h"

#include "FileIcon.h"

#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QUrl>

namespace ferrow {

namespace {

QIcon namedImage(const QString &name)
{
    // PNG comes before SVG, so with both logo.png and logo.svg in the resources "logo" gives the
    // PNG.
    for (const char *suffix : {"", ".png", ".svg"}) {
        const QString path = QStringLiteral(":/images/") + name + QLatin1String(suffix);
        if (QFile::exists(path))
            return QIcon(path);
    }
    // A name the theme lacks too gives a null icon, which the callers still wrap in a valid
    // QVariant.
    return QIcon::fromTheme(name);
}

} // namespace

QVariant MCSLastUpdateCheckDateValueTransformer::transformedValue(const QVariant &value)
{
    if (!value.isValid() || !value.canConvert<QDateTime>())
        return {};
    const QDateTime date = value.toDateTime().toLocalTime();
    // canConvert looks only at the type; a text that doesn't parse as a date gets past it and is
    // stopped here.
    if (!date.isValid())
        return {};
    const QLocale locale;
    return locale.toString(date.date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(date.time(), QLocale::ShortFormat);
}

QVariant MCSFileIconValueTransformer::transformedValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    return QVariant::fromValue(FileIcon::workspaceFileIconForURL(value.toUrl()));
}

QVariant MCSImageNamedValueTransformer::transformedValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    return QVariant::fromValue(namedImage(value.toString()));
}

QVariant MCSTemplateImageNamedValueTransformer::transformedValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    QIcon icon = namedImage(value.toString());
    icon.setIsMask(true);
    return QVariant::fromValue(icon);
}

QVariant MCSBoolValueTransformer::transformedValue(const QVariant &value)
{
    // Only presence counts: a stored 0 or false also gives true.
    return QVariant(value.isValid());
}

QVariant MCSNumberValueTransformer::transformedValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return {};
    // The shortest form that reads back as the same double, so 0.1 gives "0.1".
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    // Integers are read again as 64-bit values, since the double above would turn 9007199254740993
    // into 9007199254740992.
    return QString::number(value.toLongLong());
}

} // namespace ferrow
