/*
 * Builds recipient rows from addresses and copies them, naming one by one the fields that go over.
 * A field that is not named keeps its default, so a new one must be added by hand to copy() and
 * description() if it is to appear there.
 */
#include "model/MCSItemMailDestinationAddress.h"

#include "model/MCSObject.h"

MCSItemMailDestinationAddress::MCSItemMailDestinationAddress(const MCSAddress &address)
    : m_lang(QStringLiteral("ja"))
{
    // These members belong to the base class, so they are assigned in the body: an initializer
    // list can name only the class's own members.
    m_company = address.company();
    m_department = address.department();
    m_email = address.email();
    m_familyName = address.familyName();
    m_firstName = address.firstName();
    m_post = address.post();
}

MCSItemMailDestinationAddress MCSItemMailDestinationAddress::copy() const
{
    MCSItemMailDestinationAddress row;
    row.m_company = m_company;
    row.m_department = m_department;
    row.m_downloadLimit = m_downloadLimit;
    row.m_email = m_email;
    row.m_familyName = m_familyName;
    row.m_firstName = m_firstName;
    // The new row starts without a language, so an absent one stays absent in the copy and does
    // not become "ja".
    row.m_lang = m_lang;
    row.m_post = m_post;
    return row;
}

QString MCSItemMailDestinationAddress::description() const
{
    using MCSObject::text;
    return MCSObject::descriptionHead("MCSItemMailDestinationAddress", this)
        + QStringLiteral("company=%1; ").arg(text(m_company))
        + QStringLiteral("department=%1; ").arg(text(m_department))
        + QStringLiteral("downloadLimit=%1; ").arg(text(m_downloadLimit))
        + QStringLiteral("email=%1; ").arg(text(m_email))
        + QStringLiteral("familyName=%1; ").arg(text(m_familyName))
        + QStringLiteral("firstName=%1; ").arg(text(m_firstName))
        + QStringLiteral("lang=%1; ").arg(text(m_lang))
        + QStringLiteral("post=%1; ").arg(text(m_post)) + QStringLiteral("}>");
}
