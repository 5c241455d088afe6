#pragma once

#include "item-actions/ItemActionServices.h"

#include "model/MCSAddress.h"
#include "model/MCSAddressGroup.h"

#include "core/Error.h"
#include "core/SystemContacts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// The decisions of the address book from which the item mail windows add recipients: the
// service's address book (the user's entries, the enterprise's users, the address groups, with
// a filter) and the desktop's own contacts.
//
// The entries and groups are cached for the whole run (MCSAddressesManager), so a later sheet
// opens without asking the service again. Main thread only.
class AddressBookModel : public QObject
{
    Q_OBJECT

public:
    enum ContentType { AddressBookEntries = 0, Users = 1, Groups = 2 };
    struct Source
    {
        QString title;
        QString icon; // "address-book", "user", "group"
    };
    // The desktop's contacts, one row per e-mail address.
    struct ContactRow
    {
        QString name;
        QString email;
    };
    enum class ContactsState { notLoaded, loading, unavailable, loaded };

    explicit AddressBookModel(ItemActionServices &services = ItemActionServices::shared(), QObject *parent = nullptr);

    // The source list: entries, users, groups.
    const QList<Source> &sources() const { return m_sources; }
    int selectedContentType() const { return m_contentType; }

    // The first showing: the cached entries as they are, or, with an empty cache, the entries
    // and groups from the service.
    void reloadContent();
    // The reload button: entries, groups and the enterprise's users from the service.
    void reload();
    bool isLoading() const { return m_loading; }
    // The service pane shows once the first load has ended, either way.
    bool isPaneVisible() const { return m_paneVisible; }

    // A row of the source list chosen; rows outside 0-2 are ignored.
    void selectSource(int row);

    // Rows show when the text is found, ignoring case, anywhere in an address's e-mail, family
    // name, first name, company, department or post, or in a group's name. The text is taken
    // literally; an empty one shows every row.
    const QString &filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    std::vector<MCSAddress> addresses() const;
    std::vector<MCSAddressGroup> addressGroups() const;

    // What Select hands over for the rows chosen in the shown table (rows of the filtered
    // lists): the addresses at those rows, or for groups the addresses of each chosen group, one
    // group after the other, in the order the rows are given.
    std::vector<MCSAddress> selectedAddresses(const QList<int> &rows) const;

    // The desktop's contacts, read once, when they are first shown.
    void loadSystemContacts();
    ContactsState contactsState() const { return m_contactsState; }
    const std::vector<ContactRow> &contactRows() const { return m_contactRows; }
    // One address with only the e-mail of the first chosen row; none when no row is chosen.
    std::optional<std::vector<MCSAddress>> selectedContactAddresses(const QList<int> &rows) const;

    static bool matches(const MCSAddress &address, const QString &text);
    static bool matches(const MCSAddressGroup &group, const QString &text);

Q_SIGNALS:
    void loadingChanged();
    void contentChanged();
    void contentTypeChanged(int contentType);
    // A load failed; the alert's text (a device that is not authorized is only logged).
    void loadFailed(const QString &message);
    void contactsChanged();

private:
    void load(bool withUsers);
    void finishLoading();
    void failLoading(const Error &error);

    ItemActionServices &m_services;
    QList<Source> m_sources;
    int m_contentType = AddressBookEntries;
    std::vector<MCSAddress> m_addresses;
    std::vector<MCSAddressGroup> m_addressGroups;
    QString m_filterText;
    bool m_loading = false;
    bool m_paneVisible = false;
    ContactsState m_contactsState = ContactsState::notLoaded;
    std::vector<ContactRow> m_contactRows;
};

} // namespace ferrow
