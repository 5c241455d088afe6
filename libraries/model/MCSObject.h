#pragma once

#include "model/MCSNumber.h"
#include "model/MCSValueTransformer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <vector>

// Shared pieces of the model classes: building nested lists from JSON and the diagnostic
// description texts. The model classes are immutable values: built once from one JSON
// dictionary, copied freely, never changed afterwards.
namespace MCSObject {

// One object per element, in order. Elements that are not dictionaries are left out (a null
// silently, any other kind with the coercion warning); so are elements whose construction
// refuses them (classes whose fromJson answers an optional).
template <typename T>
std::vector<T> listFromArray(const std::optional<QJsonArray> &array)
{
    std::vector<T> list;
    if (!array)
        return list;
    list.reserve(static_cast<size_t>(array->size()));
    for (const QJsonValue &element : *array) {
        const auto dictionary = MCSValueTransformer::dictionaryFromObject(element);
        if (!dictionary)
            continue;
        if constexpr (requires { T::create(*dictionary); }) {
            if (auto object = T::create(*dictionary))
                list.push_back(std::move(*object));
        } else {
            list.push_back(T(*dictionary));
        }
    }
    return list;
}

// "<ClassName 0x…:{" — the head of every description.
QString descriptionHead(const char *className, const void *object);

QString text(const std::optional<QString> &value);
QString text(const std::optional<MCSNumber> &value);
QString text(const std::optional<QDateTime> &value);
QString text(bool value);

// An empty text for an empty list; otherwise a line break, "name={", one tab-indented line per
// element and a closing "\t} ".
template <typename T>
QString descriptionWithArray(const std::vector<T> &array, const QString &name)
{
    if (array.empty())
        return {};
    QString result = QStringLiteral("\n") + name + QStringLiteral("={\n");
    for (const T &element : array)
        result += QStringLiteral("\t") + element.description() + QStringLiteral("\n");
    return result + QStringLiteral("\t} ");
}

template <typename T>
QString descriptionWithExtraObject(const std::optional<T> &object, const QString &name)
{
    if (!object)
        return {};
    return QStringLiteral("\n") + name + QStringLiteral("={\n  ") + object->description() + QStringLiteral("\n}");
}

} // namespace MCSObject
