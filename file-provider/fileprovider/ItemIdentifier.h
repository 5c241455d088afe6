#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace ferrow::fileprovider {

// The name of an item in a domain: the extension's own text, except for the three containers
// the system names itself.
class ItemIdentifier
{
public:
    ItemIdentifier() = default;
    explicit ItemIdentifier(QString rawValue)
        : m_rawValue(std::move(rawValue))
    {
    }

    static const ItemIdentifier &rootContainer();
    static const ItemIdentifier &workingSet();
    static const ItemIdentifier &trashContainer();

    const QString &rawValue() const { return m_rawValue; }
    bool isEmpty() const { return m_rawValue.isEmpty(); }

    friend bool operator==(const ItemIdentifier &, const ItemIdentifier &) = default;
    friend bool operator<(const ItemIdentifier &a, const ItemIdentifier &b) { return a.m_rawValue < b.m_rawValue; }

private:
    QString m_rawValue;
};

inline size_t qHash(const ItemIdentifier &identifier, size_t seed = 0)
{
    return qHash(identifier.rawValue(), seed);
}

} // namespace ferrow::fileprovider

template <>
struct std::hash<ferrow::fileprovider::ItemIdentifier>
{
    size_t operator()(const ferrow::fileprovider::ItemIdentifier &identifier) const noexcept
    {
        return qHash(identifier.rawValue());
    }
};
