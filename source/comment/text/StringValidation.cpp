/*
 * Splits text into grapheme clusters with ICU and decides whether it may be sent. Everything rests
 * on forEachCluster(), which hands out UTF-16 start and end offsets; the counting and both
 * searches are visitors over it. validate() combines them, stopping at the first kind of refusal.
 * No state is kept, so each call segments the text anew.
 */
#include "comment/text/StringValidation.h"

#include "core/Log.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

FERROW_LOG_TAG("StringValidation");

namespace ferrow {

namespace {

// Calls `visit(start, end)` for each grapheme cluster of `text`, in UTF-16 offsets.
template<typename Visit>
void forEachCluster(const QString &text, Visit visit)
{
    // An empty text has no clusters, so its count is 0 and both searches find nothing.
    if (text.isEmpty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: segmentation must not depend on the user's language.
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // ICU without its data cannot happen with Debian's package; fall back to code points so
        // that nothing unchecked passes.
        TLOG_ERROR(QStringLiteral("no character break iterator: %1").arg(QLatin1String(u_errorName(status))));
        // Here each code point is a character of its own, so a letter with a combining accent
        // counts as 2 instead of 1. The bounds test keeps a high surrogate in last place from
        // stepping past the end.
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = at + ((text.at(at).isHighSurrogate() && at + 1 < text.size()) ? 2 : 1);
            visit(at, next);
            at = next;
        }
        return;
    }
    // An alias of the text's UTF-16 units: nothing is copied, however long the text.
    const icu::UnicodeString units(false, reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
    // The iterator reads through `units`, which in turn points into `text`, so both must stay
    // alive and unchanged until the loop ends.
    clusters->setText(units);
    int32_t start = clusters->first();
    // Boundaries are shared: each end becomes the next start, so the clusters cover the text
    // without gaps. For "a" followed by a surrogate pair the visits are (0, 1) and (1, 3).
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next())
        visit(start, end);
}

} // namespace

QStringList StringValidation::composedCharacters(const QString &text)
{
    QStringList characters;
    forEachCluster(text, [&](qsizetype start, qsizetype end) { characters.append(text.mid(start, end - start)); });
    return characters;
}

qsizetype StringValidation::composedCharacterCount(const QString &text)
{
    qsizetype count = 0;
    // Counts without copying any cluster, unlike taking the size of composedCharacters().
    forEachCluster(text, [&](qsizetype, qsizetype) { ++count; });
    return count;
}

bool StringValidation::hasEmojiGlyphs(const QString &character)
{
    if (character.isEmpty())
        return false;
    // Unicode gives the digits, "#" and "*" emoji properties, so without this test plain numbers
    // would be refused. A keycap such as "1" plus U+20E3 has two units, gets past it and is judged
    // below.
    if (character.size() == 1 && character.at(0).unicode() < 0x3A)
        return false;
    const auto *units = reinterpret_cast<const UChar *>(character.utf16());
    const int32_t length = static_cast<int32_t>(character.size());
    for (int32_t at = 0; at < length;) {
        UChar32 codePoint = 0;
        // Advances `at` by one unit, or by two for a surrogate pair, so the loop needs no step of
        // its own.
        U16_NEXT(units, at, length, codePoint);
        // One code point without either property settles it: "e" with a combining accent fails at
        // the "e".
        if (!u_hasBinaryProperty(codePoint, UCHAR_EMOJI) && !u_hasBinaryProperty(codePoint, UCHAR_EMOJI_COMPONENT))
            return false;
    }
    return true;
}

std::optional<QStringList> StringValidation::unsupportedCharacters(const QString &text)
{
    QStringList found;
    forEachCluster(text, [&](qsizetype start, qsizetype end) {
        const QString character = text.mid(start, end - start);
        if (hasEmojiGlyphs(character))
            found.append(character);
    });
    return found.isEmpty() ? std::nullopt : std::optional(found);
}

std::optional<QStringList> StringValidation::unsupportedCharacterSequences(const QString &text)
{
    QStringList found;
    forEachCluster(text, [&](qsizetype start, qsizetype end) {
        // The size alone would not do, as a letter plus a combining accent also has two units. The
        // high surrogate in front marks a character such as U+20000. Only the cluster's first code
        // point is looked at.
        if (end - start >= 2 && text.at(start).isHighSurrogate())
            found.append(text.mid(start, end - start));
    });
    return found.isEmpty() ? std::nullopt : std::optional(found);
}

std::optional<StringValidationError> StringValidation::validate(const QString &text, qsizetype maxLength)
{
    const qsizetype count = composedCharacterCount(text);
    // A text of exactly `maxLength` characters passes. Clusters are counted, not UTF-16 units, so
    // an emoji of several code points uses up one.
    if (count > maxLength)
        return StringValidationError{StringValidationError::Kind::invalidLength, QString(), count, maxLength};
    std::optional<QStringList> refused = unsupportedCharacters(text);
    // Runs only when no emoji was found, so a text with both an emoji and U+20000 names just the
    // emoji.
    if (!refused)
        refused = unsupportedCharacterSequences(text);
    if (refused)
        return StringValidationError{StringValidationError::Kind::invalidString, refused->join(QString()), 0, 0};
    return std::nullopt;
}

} // namespace ferrow
