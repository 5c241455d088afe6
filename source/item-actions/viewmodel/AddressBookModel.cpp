#include "item-actions/viewmodel/AddressBookModel.h"

#include "support/localization/L10n.h"
#include "model/MCSAddressesManager.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace ferrow {

namespace {

std::optional<QJsonArray> arrayOf(const QJsonValue &json)
{
    return json.isArray() ? std::optional<QJsonArray>(json.toArray()) : std::nullopt;
}

bool contains(const std::optional<QString> &field, const QString &text)
{
    return field && field->contains(text, Qt::CaseInsensitive);
}

} // namespace

AddressBookModel::AddressBookModel(ItemActionServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_sources({{L10n::addressBookSourceAddressBook(), QStringLiteral("address-book")},
                 {L10n::addressBookSourceUser(), QStringLiteral("user")},
                 {L10n::addressBookSourceGroup(), QStringLiteral("group")}})
{
}

void AddressBookModel::reloadContent()
{
    const std::vector<MCSAddress> cached = MCSAddressesManager::sharedManager()->addresses();
    if (cached.empty()) {
        load(false);
        return;
    }
    m_addresses = cached;
    m_paneVisible = true;
    Q_EMIT contentChanged();
    Q_EMIT loadingChanged();
}

void AddressBookModel::reload()
{
    load(true);
}

void AddressBookModel::load(bool withUsers)
{
    m_loading = true;
    Q_EMIT loadingChanged();
    QPointer<AddressBookModel> self(this);
    kvt::KVTRestClient *client = &m_services.client();
    const auto fail = [self](const Error &error) {
        LOG_ERROR(QStringLiteral("error: ") + error.debugDescription());
        if (self)
            self->failLoading(error);
    };
    client->addressesWithSuccess(
        [self, withUsers, fail, client](const QJsonValue &json) {
            MCSAddressesManager *cache = MCSAddressesManager::sharedManager();
            cache->setAddresses(MCSAddress::addressesWithEntries(arrayOf(json)));
            if (!self)
                return;
            self->m_addresses = cache->emailFilteredAddresses().value_or(std::vector<MCSAddress>());
            Q_EMIT self->contentChanged();
            client->addressGroupsWithSuccess(
                [self, withUsers, fail, client](const QJsonValue &json) {
                    MCSAddressesManager::sharedManager()->setAddressGroups(MCSAddressGroup::addressGroupsWithEntries(arrayOf(json)));
                    if (!withUsers) {
                        if (self)
                            self->finishLoading();
                        return;
                    }
                    client->usersWithSuccess(
                        [self](const QJsonValue &json) {
                            MCSUsersManager::sharedManager()->setUsers(MCSUser::usersWithEntries(arrayOf(json)));
                            if (self)
                                self->finishLoading();
                        },
                        fail);
                },
                fail);
        },
        fail);
}

void AddressBookModel::finishLoading()
{
    m_loading = false;
    m_paneVisible = true;
    Q_EMIT loadingChanged();
}

void AddressBookModel::failLoading(const Error &error)
{
    m_loading = false;
    m_paneVisible = true;
    Q_EMIT loadingChanged();
    if (kvt::isDeviceAuthorizationError(error)) {
        LOG_ERROR(QStringLiteral("[MCSAddressBookWindowController] DeviceAuthorizationError."));
        return;
    }
    Q_EMIT loadFailed(error.localizedDescription());
}

void AddressBookModel::selectSource(int row)
{
    switch (row) {
    case AddressBookEntries:
        m_addresses = MCSAddressesManager::sharedManager()->emailFilteredAddresses().value_or(std::vector<MCSAddress>());
        break;
    case Users:
        m_addresses = MCSUsersManager::sharedManager()->emailFilterdAddress();
        break;
    case Groups:
        m_addressGroups = MCSAddressesManager::sharedManager()->addressGroups();
        break;
    default:
        return;
    }
    m_contentType = row;
    Q_EMIT contentChanged();
    Q_EMIT contentTypeChanged(row);
}

void AddressBookModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    Q_EMIT contentChanged();
}

bool AddressBookModel::matches(const MCSAddress &address, const QString &text)
{
    return text.isEmpty() || contains(address.email(), text) || contains(address.familyName(), text)
           || contains(address.firstName(), text) || contains(address.company(), text)
           || contains(address.department(), text) || contains(address.post(), text);
}

bool AddressBookModel::matches(const MCSAddressGroup &group, const QString &text)
{
    return text.isEmpty() || contains(group.name(), text);
}

std::vector<MCSAddress> AddressBookModel::addresses() const
{
    std::vector<MCSAddress> shown;
    for (const MCSAddress &address : m_addresses) {
        if (matches(address, m_filterText))
            shown.push_back(address);
    }
    return shown;
}

std::vector<MCSAddressGroup> AddressBookModel::addressGroups() const
{
    std::vector<MCSAddressGroup> shown;
    for (const MCSAddressGroup &group : m_addressGroups) {
        if (matches(group, m_filterText))
            shown.push_back(group);
    }
    return shown;
}

std::vector<MCSAddress> AddressBookModel::selectedAddresses(const QList<int> &rows) const
{
    std::vector<MCSAddress> selected;
    if (m_contentType == Groups) {
        const std::vector<MCSAddressGroup> groups = addressGroups();
        for (int row : rows) {
            if (row >= 0 && row < int(groups.size()))
                selected.insert(selected.end(), groups[size_t(row)].addresses().begin(), groups[size_t(row)].addresses().end());
        }
        return selected;
    }
    const std::vector<MCSAddress> shown = addresses();
    for (int row : rows) {
        if (row >= 0 && row < int(shown.size()))
            selected.push_back(shown[size_t(row)]);
    }
    return selected;
}

void AddressBookModel::loadSystemContacts()
{
    if (m_contactsState != ContactsState::notLoaded)
        return;
    m_contactsState = ContactsState::loading;
    Q_EMIT contactsChanged();
    QPointer<AddressBookModel> self(this);
    m_services.contacts()->fetchContacts([self](const std::optional<std::vector<SystemContact>> &contacts) {
        if (!self)
            return;
        self->m_contactRows.clear();
        if (!contacts) {
            self->m_contactsState = ContactsState::unavailable;
        } else {
            for (const SystemContact &contact : *contacts) {
                for (const QString &email : contact.emails)
                    self->m_contactRows.push_back({contact.name, email});
            }
            self->m_contactsState = ContactsState::loaded;
        }
        Q_EMIT self->contactsChanged();
    });
}

std::optional<std::vector<MCSAddress>> AddressBookModel::selectedContactAddresses(const QList<int> &rows) const
{
    for (int row : rows) {
        if (row >= 0 && row < int(m_contactRows.size()))
            return std::vector<MCSAddress>{MCSAddress(QJsonObject{{QStringLiteral("email"), m_contactRows[size_t(row)].email}})};
    }
    return std::nullopt;
}

} // namespace ferrow
