/*
 * Keeps optional facts about an item's media or document and hands them out through const
 * accessors. A detail that was not given, such as a page count for a video, stays absent instead
 * of reading as zero. There are no setters, so other details come in only by assigning a whole new
 * object.
 */
#pragma once

#include "model/MCSNumber.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Media and document details of an item.
class MCSItemExtra
{
public:
    MCSItemExtra() = default;
    // Explicit, so a JSON value never turns into details silently, for instance when it is
    // compared with an object by ==.
    explicit MCSItemExtra(const QJsonValue &dictionary);

    // The accessors return references to the members: copy the optional if it must outlive the
    // object.
    const std::optional<MCSNumber> &audioChannels() const { return m_audioChannels; }
    const std::optional<QString> &audioCodec() const { return m_audioCodec; }
    const std::optional<MCSNumber> &audioSampleRate() const { return m_audioSampleRate; }
    const std::optional<MCSNumber> &bitrate() const { return m_bitrate; }
    const std::optional<QString> &colorspace() const { return m_colorspace; }
    // Seconds.
    const std::optional<MCSNumber> &duration() const { return m_duration; }
    const std::optional<MCSNumber> &frameRate() const { return m_frameRate; }
    const std::optional<MCSNumber> &height() const { return m_height; }
    const std::optional<MCSNumber> &pageCount() const { return m_pageCount; }
    const std::optional<MCSNumber> &pdfVersion() const { return m_pdfVersion; }
    const std::optional<QString> &timecode() const { return m_timecode; }
    const std::optional<QString> &videoCodec() const { return m_videoCodec; }
    const std::optional<MCSNumber> &width() const { return m_width; }
    // Kept whenever sent, also when empty; the elements are not examined.
    const std::optional<QJsonArray> &subtitles() const { return m_subtitles; }

    QString description() const;

    // Compares field by field; absent equals only absent, so an absent width differs from a width
    // of 0.
    friend bool operator==(const MCSItemExtra &, const MCSItemExtra &) = default;

private:
    std::optional<MCSNumber> m_audioChannels;
    std::optional<QString> m_audioCodec;
    std::optional<MCSNumber> m_audioSampleRate;
    std::optional<MCSNumber> m_bitrate;
    std::optional<QString> m_colorspace;
    std::optional<MCSNumber> m_duration;
    std::optional<MCSNumber> m_frameRate;
    std::optional<MCSNumber> m_height;
    std::optional<MCSNumber> m_pageCount;
    std::optional<MCSNumber> m_pdfVersion;
    std::optional<QString> m_timecode;
    std::optional<QString> m_videoCodec;
    std::optional<MCSNumber> m_width;
    std::optional<QJsonArray> m_subtitles;
};
