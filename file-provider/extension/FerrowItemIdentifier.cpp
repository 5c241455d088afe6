#include "FerrowItemIdentifier.h"

namespace ferrow::provider {

using fileprovider::ItemIdentifier;

const FerrowItemIdentifier &FerrowItemIdentifier::root()
{
    static const FerrowItemIdentifier identifier("0");
    return identifier;
}

const FerrowItemIdentifier &FerrowItemIdentifier::trash()
{
    static const FerrowItemIdentifier identifier("X");
    return identifier;
}

const FerrowItemIdentifier &FerrowItemIdentifier::myFolder()
{
    static const FerrowItemIdentifier identifier("01");
    return identifier;
}

FerrowItemIdentifier::FerrowItemIdentifier(const std::optional<QString> &id)
    : m_id(id.value_or(QStringLiteral("0")))
{
}

FerrowItemIdentifier::FerrowItemIdentifier(const ItemIdentifier &identifier)
{
    if (identifier == ItemIdentifier::rootContainer())
        m_id = QStringLiteral("0");
    else if (identifier == ItemIdentifier::trashContainer())
        m_id = QStringLiteral("X");
    else
        m_id = identifier.rawValue();
}

ItemIdentifier FerrowItemIdentifier::systemIdentifier() const
{
    if (m_id == QLatin1String("0"))
        return ItemIdentifier::rootContainer();
    if (m_id == QLatin1String("X"))
        return ItemIdentifier::trashContainer();
    return ItemIdentifier(m_id);
}

} // namespace ferrow::provider
