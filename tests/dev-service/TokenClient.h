#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <httplib.h>

#include <memory>

namespace ferrow::dev::test {

// A cpp-httplib client for the tests of the service, with time-outs so that a fault never
// hangs a test.
inline std::unique_ptr<httplib::Client> makeClient(const QString &baseUrl)
{
    auto client = std::make_unique<httplib::Client>(baseUrl.toStdString());
    client->set_connection_timeout(10);
    client->set_read_timeout(10);
    client->set_write_timeout(10);
    return client;
}

struct Reply
{
    int status = 0;            // 0 when no answer came
    httplib::Error error = httplib::Error::Success;
    QJsonObject json;
    std::string body;
};

inline Reply toReply(const httplib::Result &result)
{
    Reply reply;
    reply.error = result.error();
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.json = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    }
    return reply;
}

// POST /oauth/token as the client sends it: a multipart form of text fields.
inline Reply postTokenForm(httplib::Client &client, const QMap<QString, QString> &fields)
{
    httplib::MultipartFormDataItems items;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        items.push_back({it.key().toStdString(), it.value().toStdString(), "", ""});
    return toReply(client.Post("/oauth/token", items));
}

} // namespace ferrow::dev::test
