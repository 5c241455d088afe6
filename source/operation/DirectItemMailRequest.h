#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ferrow {

// The parts of the direct item-mail POST that do not depend on the files: where it goes, the
// headers of our own and the form fields of the item-mail parameters.
struct DirectItemMailRequest
{
    // "<api>/item_mails/direct", with "?tmp_root_type=WEB" for an "OBJECT STORAGE" enterprise.
    static QUrl url(const QUrl &apiBaseURL, const QString &storageType);

    // The fields as a form flattens them: an object's keys in ascending order ("outer[key]"),
    // except that each recipient of "destinations" begins with its "email"; an array's
    // elements in order ("outer[]"); leaves as text (numbers in decimal, true "1", false "0",
    // null empty).
    static QList<QPair<QString, QByteArray>> formFields(const QJsonObject &parameters);

    // "en;q=1, ja;q=0.9, …": the weight falls by 0.1 per language and the list ends after the
    // first language weighted 0.5 or less.
    static QByteArray acceptLanguage(const QStringList &languages);
    // "<program>/<version> (<system> <version>)", ASCII only.
    static QByteArray userAgent(const QString &program, const QString &version);
    static QByteArray userAgent();
};

} // namespace ferrow
