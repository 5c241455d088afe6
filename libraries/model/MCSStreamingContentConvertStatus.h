#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The conversion state of a streamable video: playback starts only once it is "cached".
class MCSStreamingContentConvertStatus
{
public:
    // None for an absent dictionary.
    static std::optional<MCSStreamingContentConvertStatus> create(const QJsonValue &dictionary);

    const std::optional<QString> &status() const { return m_status; }
    const std::optional<QString> &channel() const { return m_channel; }
    bool cached() const { return m_status == QStringLiteral("cached"); }

private:
    std::optional<QString> m_status;
    std::optional<QString> m_channel;
};
