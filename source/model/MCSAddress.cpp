#include "model/MCSAddress.h"

#include "model/MCSUser.h"
#include "model/MCSValueTransformer.h"

MCSAddress::MCSAddress(const QJsonValue &dictionary)
{
    const MCSJsonReader reader(dictionary);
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
    MCSAddress address;
    address.m_email = user.email();
    address.m_familyName = user.familyName();
    address.m_firstName = user.firstName();
    return address;
}
