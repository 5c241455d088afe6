/*
 * Fills an address from a JSON value or from a user, and joins its fields into display texts. Each
 * field is read on its own, so a missing key leaves just that field absent. The display texts
 * share appendPart, which skips empty parts; the tool tip feeds the other two texts back through
 * it.
 */
#include "model/MCSAddress.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"
#include "model/MCSUser.h"

MCSAddress::MCSAddress(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_company = reader.string("company");
    m_department = reader.string("department");
    m_post = reader.string("post");
    m_familyName = reader.string("family_name");
    m_firstName = reader.string("first_name");
    m_email = reader.string("email");
    m_createdAt = reader.date("created_at");
    m_updatedAt = reader.date("updated_at");
}

MCSAddress MCSAddress::fromUser(const MCSUser &user)
{
    // The fields not set here, the identifier among them, stay absent, so this address is unequal
    // to an address book entry with the same e-mail and names that has an identifier.
    MCSAddress address;
    address.m_email = user.email();
    address.m_familyName = user.familyName();
    address.m_firstName = user.firstName();
    return address;
}

std::vector<MCSAddress> MCSAddress::addressesWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSAddress>(entries);
}

namespace {

// Appends `part` when it has text, after `separator` when the text so far is not empty.
void appendPart(QString &text, const std::optional<QString> &part, QLatin1StringView separator)
{
    if (!part || part->isEmpty())
        return;
    // The separator depends on the text so far, not on the part's position, so none leads or
    // trails: company "A", no department and post "C" give "A C".
    if (!text.isEmpty())
        text += separator;
    text += *part;
}

} // namespace

QString MCSAddress::commonPostName() const
{
    QString text;
    appendPart(text, m_company, QLatin1StringView(" "));
    appendPart(text, m_department, QLatin1StringView(" "));
    appendPart(text, m_post, QLatin1StringView(" "));
    return text;
}

QString MCSAddress::fullName() const
{
    QString text;
    appendPart(text, m_familyName, QLatin1StringView(" "));
    appendPart(text, m_firstName, QLatin1StringView(" "));
    return text;
}

QString MCSAddress::toolTipString() const
{
    QString text;
    appendPart(text, m_email, QLatin1StringView("\n"));
    appendPart(text, commonPostName(), QLatin1StringView("\n"));
    appendPart(text, fullName(), QLatin1StringView("\n"));
    return text;
}

QString MCSAddress::description() const
{
    using MCSObject::text;
    // Each value is put into its own literal, so a "%1" inside a company name is not taken for a
    // placeholder.
    return MCSObject::descriptionHead("MCSAddress", this) + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("company=%1; ").arg(text(m_company))
        + QStringLiteral("department=%1; ").arg(text(m_department))
        + QStringLiteral("post=%1; ").arg(text(m_post))
        + QStringLiteral("familyName=%1; ").arg(text(m_familyName))
        + QStringLiteral("firstName=%1; ").arg(text(m_firstName))
        + QStringLiteral("email=%1; ").arg(text(m_email))
        + QStringLiteral("createdAt=%1; ").arg(text(m_createdAt))
        + QStringLiteral("updatedAt=%1; ").arg(text(m_updatedAt)) + QStringLiteral("}>");
}
