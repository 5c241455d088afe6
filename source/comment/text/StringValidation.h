#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// Why a comment text is refused.
struct StringValidationError
{
    enum class Kind {
        // The text holds characters comments may not carry: `characters`, joined in text order.
        invalidString,
        // The text has `length` characters, more than `maximum`.
        invalidLength,
    };

    Kind kind = Kind::invalidString;
    QString characters;
    qsizetype length = 0;
    qsizetype maximum = 0;

    friend bool operator==(const StringValidationError &, const StringValidationError &) = default;
};

// The checks a comment or reply passes before it is sent. A character is what a reader sees as
// one: an extended grapheme cluster (a letter with its accents, an emoji with its modifiers and
// joiners). Comments may not carry emoji, nor any other character beyond the Basic Multilingual
// Plane, which the service cannot store.
//
// Every answer comes from ICU's segmentation and character properties alone, never from the
// fonts installed, so that a text is accepted or refused alike on every machine.
class StringValidation
{
public:
    // The text's characters in order.
    static QStringList composedCharacters(const QString &text);
    static qsizetype composedCharacterCount(const QString &text);

    // Whether a character (one grapheme cluster) is an emoji: every code point of it has the
    // Emoji or Emoji_Component property, which is what colour-emoji fonts draw. A lone UTF-16
    // unit below ":" (digits, the space, "#", "*", "-" and the like) never is.
    static bool hasEmojiGlyphs(const QString &character);

    // The emoji among the text's characters, in order; none when there is none.
    static std::optional<QStringList> unsupportedCharacters(const QString &text);
    // The characters that begin outside the Basic Multilingual Plane, in order; none when there
    // is none.
    static std::optional<QStringList> unsupportedCharacterSequences(const QString &text);

    // None for an acceptable text. A text longer than `maxLength` characters is refused for its
    // length alone; otherwise its emoji are named, and only without emoji its other characters
    // beyond the Basic Multilingual Plane.
    static std::optional<StringValidationError> validate(const QString &text, qsizetype maxLength);
};

} // namespace ferrow
