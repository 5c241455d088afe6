#pragma once

#include <QVariant>

namespace ferrow {

// One-way conversions for window fields bound to model values. Each takes a value (an invalid
// QVariant for none) and answers the value to show; none stays none unless said otherwise.

// A QDateTime → its date (long style) and time in the user's locale, as text.
struct MCSLastUpdateCheckDateValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

// A local file URL (QUrl) → the desktop's icon for the file (QIcon).
struct MCSFileIconValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

// An image name → the program's image of that name (QIcon): the resource ":/images/<name>" (a
// ".png" or ".svg" file), else the icon theme's icon of that name.
struct MCSImageNamedValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

// An image name → the named image as a template (a mask the style may recolour).
struct MCSTemplateImageNamedValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

// Any value → true when a value is present (an empty text included), false for none. Never none.
struct MCSBoolValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

// A number → its decimal text.
struct MCSNumberValueTransformer
{
    static QVariant transformedValue(const QVariant &value);
};

} // namespace ferrow
