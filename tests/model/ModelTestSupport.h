#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

// Helpers shared by the model tests.
namespace modeltest {

// Parses one JSON value; scalars parse too.
inline QJsonValue json(const QByteArray &text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// One of the demo answers in tests/model/data.
inline QJsonObject fixture(const QString &name)
{
    QFile file(QStringLiteral(FERROW_MODEL_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace modeltest
