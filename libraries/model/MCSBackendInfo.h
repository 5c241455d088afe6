#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// What the service says of itself ("/appinfo") that the push channel needs.
class MCSBackendInfo
{
public:
    MCSBackendInfo() = default;
    // An absent dictionary (or another kind of value) leaves both fields absent.
    explicit MCSBackendInfo(const QJsonValue &dictionary);

    // The environment part of the private push channel's name.
    const std::optional<QString> &env() const { return m_env; }
    // The push service's application key.
    const std::optional<QString> &pusherAppID() const { return m_pusherAppID; }

    QString description() const;

    friend bool operator==(const MCSBackendInfo &, const MCSBackendInfo &) = default;

private:
    std::optional<QString> m_env;
    std::optional<QString> m_pusherAppID;
};
