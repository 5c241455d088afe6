/*
 * Pairs a tag's word with its number, either of which may be absent, as a value that can be copied
 * and compared.
 */
#pragma once

#include "model/MCSNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// One free tag (word) of an item.
class MCSItemTag
{
public:
    MCSItemTag() = default;
    explicit MCSItemTag(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &word() const { return m_word; }

    QString description() const;

    // Both fields count, so the same word under another identifier is not equal.
    friend bool operator==(const MCSItemTag &, const MCSItemTag &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_word;
};
