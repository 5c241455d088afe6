/*
 * Builds a conversion status from a JSON dictionary, or none when the value does not convert to
 * one.
 */
#include "model/MCSStreamingContentConvertStatus.h"

#include "model/JSONDictionary.h"
#include "model/MCSValueTransformer.h"

std::optional<MCSStreamingContentConvertStatus> MCSStreamingContentConvertStatus::create(const QJsonValue &dictionary)
{
    const auto object = MCSValueTransformer::dictionaryFromObject(dictionary);
    if (!object)
        return std::nullopt;
    const JSONDictionary reader(*object);
    MCSStreamingContentConvertStatus status;
    // Neither text is required: a status without "status" is still created, and cached() then
    // answers false.
    status.m_status = reader.string("status");
    status.m_channel = reader.string("channel");
    return status;
}
