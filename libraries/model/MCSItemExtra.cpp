/*
 * Reads the media and document details of an item, such as codecs, dimensions and page count, and
 * writes them out as text. MCSItem creates this object only when its JSON has an "extra"
 * dictionary.
 */
#include "model/MCSItemExtra.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSItemExtra::MCSItemExtra(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // The fields are read independently of one another, so a file that has only a page count still
    // yields that one.
    m_audioChannels = reader.number("audio_channels");
    m_audioCodec = reader.string("audio_codec");
    m_audioSampleRate = reader.number("audio_sample_rate");
    m_bitrate = reader.number("bitrate");
    m_colorspace = reader.string("colorspace");
    m_duration = reader.number("duration");
    m_frameRate = reader.number("frame_rate");
    m_height = reader.number("height");
    m_pageCount = reader.number("page_count");
    m_pdfVersion = reader.number("pdf_version");
    m_timecode = reader.string("timecode");
    m_videoCodec = reader.string("video_codec");
    m_width = reader.number("width");
    // Kept as the raw JSON array; its elements are not interpreted here.
    m_subtitles = reader.array("subtitles");
}

QString MCSItemExtra::description() const
{
    using namespace MCSObject;
    // Subtitles appear only as a count, so an empty list prints 0 and an absent one "(null)".
    return descriptionHead("MCSItemExtra", this)
        + QStringLiteral("audioChannels=%1; audioCodec=%2; audioSampleRate=%3; bitrate=%4; colorspace=%5; "
                         "duration=%6; frameRate=%7; height=%8; pageCount=%9; ")
              .arg(text(m_audioChannels), text(m_audioCodec), text(m_audioSampleRate), text(m_bitrate),
                   text(m_colorspace), text(m_duration), text(m_frameRate), text(m_height), text(m_pageCount))
        + QStringLiteral("pdfVersion=%1; timecode=%2; videoCodec=%3; width=%4; subtitles=%5; }>")
              .arg(text(m_pdfVersion), text(m_timecode), text(m_videoCodec), text(m_width),
                   m_subtitles ? QString::number(m_subtitles->size()) : QStringLiteral("(null)"));
}
