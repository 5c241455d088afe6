#include "DirectItemMailRequest.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSysInfo>

namespace ferrow {

QUrl DirectItemMailRequest::url(const QUrl &apiBaseURL, const QString &storageType)
{
    QString text = apiBaseURL.toString(QUrl::StripTrailingSlash) + QStringLiteral("/item_mails/direct");
    if (storageType == QLatin1String("OBJECT STORAGE"))
        text += QStringLiteral("?tmp_root_type=WEB");
    return QUrl(text);
}

namespace {

QByteArray leafText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? "1" : "0";
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number)))
            return QByteArray::number(qint64(number));
        return QByteArray::number(number, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString().toUtf8();
    default:
        return {};
    }
}

void flatten(const QString &name, const QJsonValue &value, QList<QPair<QString, QByteArray>> &fields)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        // A form server reads "destinations[][…]" into one recipient until a key repeats. A
        // recipient's first key must therefore be one every recipient has, its address: in
        // plain key order a download limit ("download_limit" < "email") of the second recipient
        // would land on the first.
        if (name == QLatin1String("destinations[]") && keys.removeOne(QStringLiteral("email")))
            keys.prepend(QStringLiteral("email"));
        for (const QString &key : keys)
            flatten(name.isEmpty() ? key : name + QLatin1Char('[') + key + QLatin1Char(']'), object.value(key), fields);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            flatten(name + QStringLiteral("[]"), element, fields);
    } else {
        fields.append({name, leafText(value)});
    }
}

} // namespace

QList<QPair<QString, QByteArray>> DirectItemMailRequest::formFields(const QJsonObject &parameters)
{
    QList<QPair<QString, QByteArray>> fields;
    flatten(QString(), parameters, fields);
    return fields;
}

QByteArray DirectItemMailRequest::acceptLanguage(const QStringList &languages)
{
    QByteArrayList entries;
    double weight = 1.0;
    for (const QString &language : languages) {
        entries.append(language.toLatin1() + ";q=" + QByteArray::number(weight, 'g', 1));
        if (weight <= 0.5 + 1e-9)
            break;
        weight -= 0.1;
    }
    return entries.join(", ");
}

QByteArray DirectItemMailRequest::userAgent(const QString &program, const QString &version)
{
    QString text = QStringLiteral("%1/%2 (%3 %4)")
                       .arg(program, version, QSysInfo::kernelType() == QLatin1String("linux") ? QStringLiteral("Linux") : QSysInfo::kernelType(),
                            QSysInfo::kernelVersion());
    QByteArray ascii;
    for (const QChar c : text)
        ascii += (c.unicode() >= 0x20 && c.unicode() < 0x7f) ? char(c.unicode()) : '?';
    return ascii;
}

QByteArray DirectItemMailRequest::userAgent()
{
    const QString program = !QCoreApplication::applicationName().isEmpty() ? QCoreApplication::applicationName()
                                                                            : QStringLiteral("FerrowOSX");
    const QString version = !QCoreApplication::applicationVersion().isEmpty() ? QCoreApplication::applicationVersion()
                                                                              : QStringLiteral(FERROW_VERSION);
    return userAgent(program, version);
}

} // namespace ferrow
