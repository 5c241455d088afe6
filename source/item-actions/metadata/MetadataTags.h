#pragma once

#include "model/MCSItemTag.h"
#include "model/MCSTagValidationResult.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ferrow {

// The tag editors' text: the tags separated by ",". What is sent, checked and shown is read
// from that text here, so both editors (the metadata window's and the tag window's) agree.
namespace MetadataTags {

inline constexpr int MaximumTagLength = 190;

// The text showing the tags, in the service's order.
QString textOfTags(const std::vector<MCSItemTag> &tags);
// The tags of the text: split at "," and line breaks, blanks around each taken off, empty ones dropped (a
// stray comma removes nothing).
QStringList tokens(const QString &text);
// The request body: {"tags": tokens}.
QJsonObject parameter(const QString &text);
// Characters outside the Basic Multilingual Plane anywhere refuse the text (naming them);
// otherwise a tag longer than 190 UTF-16 units does.
MCSTagValidationResult validateTags(const QString &text);
// One line "- <tag>" per tag; none without tags.
std::optional<QString> toolTipString(const QString &text);

} // namespace MetadataTags

} // namespace ferrow
