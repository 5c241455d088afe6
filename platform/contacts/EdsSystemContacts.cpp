#include "contacts/EdsSystemContacts.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <libebook/libebook.h>

FERROW_LOG_TAG("EdsSystemContacts");

namespace ferrow {

namespace {

// How long a book may take to come up before it is left out, in seconds.
constexpr guint32 ConnectTimeout = 5;

QString takeMessage(GError *error)
{
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    return message;
}

void readBook(ESource *source, std::vector<SystemContact> &contacts)
{
    GError *error = nullptr;
    EClient *client = e_book_client_connect_sync(source, ConnectTimeout, nullptr, &error);
    if (!client) {
        TLOG_WARN(QStringLiteral("address book %1 not reachable: %2")
                     .arg(QString::fromUtf8(e_source_get_display_name(source)), takeMessage(error)));
        return;
    }
    GSList *found = nullptr;
    if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), "(exists \"email\")", &found, nullptr, &error)) {
        TLOG_WARN(QStringLiteral("address book %1 not readable: %2")
                     .arg(QString::fromUtf8(e_source_get_display_name(source)), takeMessage(error)));
        g_object_unref(client);
        return;
    }
    for (GSList *entry = found; entry; entry = entry->next) {
        EContact *contact = E_CONTACT(entry->data);
        SystemContact person;
        if (const auto *name = static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_FULL_NAME)))
            person.name = QString::fromUtf8(name);
        auto *emails = static_cast<GList *>(e_contact_get(contact, E_CONTACT_EMAIL));
        for (GList *email = emails; email; email = email->next) {
            const QString text = QString::fromUtf8(static_cast<const char *>(email->data)).trimmed();
            if (!text.isEmpty())
                person.emails.append(text);
        }
        g_list_free_full(emails, g_free);
        if (!person.emails.isEmpty())
            contacts.push_back(person);
    }
    g_slist_free_full(found, g_object_unref);
    g_object_unref(client);
}

std::optional<std::vector<SystemContact>> readAllBooks()
{
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        TLOG_INFO(QStringLiteral("no address-book service: ") + takeMessage(error));
        return std::nullopt;
    }
    std::vector<SystemContact> contacts;
    GList *sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList *source = sources; source; source = source->next)
        readBook(E_SOURCE(source->data), contacts);
    g_list_free_full(sources, g_object_unref);
    g_object_unref(registry);
    return contacts;
}

} // namespace

void EdsSystemContacts::fetchContacts(Handler handler)
{
    // Nothing waits for it at exit, and an answer after the application is gone is dropped by
    // the hop to the main thread.
    dispatchBackground([handler = std::move(handler)] {
        auto contacts = readAllBooks();
        dispatchMain([handler, contacts = std::move(contacts)] { handler(contacts); });
    });
}

} // namespace ferrow
