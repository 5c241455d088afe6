#include "SecretServiceKeychainBackend.h"

#include "Log.h"

// glib's headers stay in this file: they must not meet Qt's in any header of ours.
#include <libsecret/secret.h>

FERROW_LOG_TAG("SecretServiceKeychainBackend");

namespace ferrow {

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.brindlecove.ferrow.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Owns a GHashTable of attributes.
struct Attributes
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);

    // An attribute left out matches any value.
    Attributes(const QString &service, const std::optional<QString> &account, const std::optional<QString> &accessGroup)
    {
        set("service", service);
        if (account)
            set("account", *account);
        if (accessGroup)
            set("access_group", *accessGroup);
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    void set(const char *name, const QString &value)
    {
        g_hash_table_insert(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
    }
};

struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

KeychainStatus statusForError(const GError *error, const char *operation)
{
    if (!error)
        return KeychainStatus::Success;
    KeychainStatus status = KeychainStatus::NotAvailable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = KeychainStatus::InteractionNotAllowed;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        status = KeychainStatus::ItemNotFound;
    else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_INVALID_ARGUMENT)
        status = KeychainStatus::Param;
    TLOG_WARN(QStringLiteral("%1 failed: %2")
                 .arg(QString::fromLatin1(operation), QString::fromUtf8(error->message)));
    return status;
}

// True when a call failed because the service it went to is no longer there: the service
// ended, or was started again, since libsecret connected to it. libsecret keeps that connection
// for the life of the process and sends later calls to the ended process (its unique bus name
// is then unknown) or with the old process's session (which the new one answers with an error
// that libsecret leaves unmapped).
bool connectionIsStale(const GError *error)
{
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
    return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR;
}

// Runs a libsecret call, and once more on a fresh connection when the first went to a service
// that is gone. A service that is still absent fails the second call too, with its own error.
template<typename Call>
auto withFreshConnectionOnce(ErrorHolder &error, const char *operation, Call call)
{
    auto result = call(&error.error);
    if (error.error && connectionIsStale(error.error)) {
        TLOG_INFO(QStringLiteral("%1: %2; trying once more on a new connection to the secret service")
                      .arg(QString::fromLatin1(operation), QString::fromUtf8(error.error->message)));
        g_clear_error(&error.error);
        secret_service_disconnect();
        result = call(&error.error);
    }
    return result;
}

// Whether the default collection is locked: 1 when it is, 0 when it is not, -1 when there is
// none (or the call failed: see the error). Asked of the service each time, not read from a
// proxy's cached properties, which may miss a lock made since.
int defaultCollectionLocked(GError **error)
{
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
    if (!service)
        return -1;
    GDBusProxy *proxy = G_DBUS_PROXY(service);
    GDBusConnection *bus = g_dbus_proxy_get_connection(proxy);
    const gchar *name = g_dbus_proxy_get_name(proxy);
    int locked = -1;
    GVariant *alias = g_dbus_connection_call_sync(bus, name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                                  "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    if (alias) {
        const gchar *path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        if (g_strcmp0(path, "/") != 0) {
            GVariant *answer = g_dbus_connection_call_sync(
                bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
            if (answer) {
                GVariant *value = nullptr;
                g_variant_get(answer, "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    locked = g_variant_get_boolean(value) ? 1 : 0;
                g_variant_unref(value);
                g_variant_unref(answer);
            }
        }
        g_variant_unref(alias);
    }
    g_object_unref(service);
    return locked;
}

// Asks the user to unlock the default collection (gnome-keyring's "Unlock Keyring" dialog): how
// many objects were unlocked, 0 when the user cancelled (or no dialog could be shown), -1 when the
// call failed (see the error).
int unlockDefaultCollection(GError **error)
{
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
    if (!service)
        return -1;
    int unlocked = -1;
    if (SecretCollection *collection = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE,
                                                                        nullptr, error)) {
        GList *objects = g_list_append(nullptr, collection);
        unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, error);
        g_list_free(objects);
        g_object_unref(collection);
    } else if (!*error) {
        unlocked = 1; // no default collection: nothing to unlock; the call says what it finds
    }
    g_object_unref(service);
    return unlocked;
}

// Before a call: Success where the default collection is unlocked (or there is none). Where it is
// locked: within Keychain::WithoutPrompt (or after a cancelled unlock), InteractionNotAllowed at
// once, nothing shown and no thread blocked on a dialog; otherwise the user is asked, once, here
// rather than by libsecret inside the call, so that a cancel answers UserCanceled instead of an
// item that cannot be read or a collection that may not prompt.
KeychainStatus unlockedStatus(const char *operation)
{
    ErrorHolder error;
    const int locked = withFreshConnectionOnce(error, operation, [](GError **out) { return defaultCollectionLocked(out); });
    if (error.error)
        return statusForError(error.error, operation);
    if (locked != 1)
        return KeychainStatus::Success;
    if (!Keychain::mayPrompt()) {
        TLOG_INFO(QStringLiteral("%1: the keyring is locked; not asking to unlock it now").arg(QString::fromLatin1(operation)));
        return KeychainStatus::InteractionNotAllowed;
    }
    ErrorHolder unlockError;
    const int unlocked = withFreshConnectionOnce(unlockError, operation,
                                                 [](GError **out) { return unlockDefaultCollection(out); });
    if (unlockError.error)
        return statusForError(unlockError.error, operation);
    if (unlocked <= 0) {
        TLOG_INFO(QStringLiteral("%1: the keyring is locked; its unlock was cancelled").arg(QString::fromLatin1(operation)));
        return KeychainStatus::UserCanceled;
    }
    return KeychainStatus::Success;
}

QString attribute(GHashTable *attributes, const char *name)
{
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes, name));
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<QByteArray> decodeSecret(const char *text)
{
    if (!text)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

KeychainStatus SecretServiceKeychainBackend::add(const KeychainItem &item)
{
    KeychainItem existing;
    const KeychainStatus found = find(item.service, item.account, item.accessGroup, &existing);
    if (found == KeychainStatus::Success || found == KeychainStatus::Decode)
        return KeychainStatus::DuplicateItem;
    if (found != KeychainStatus::ItemNotFound)
        return found;
    return store(item);
}

KeychainStatus SecretServiceKeychainBackend::update(const KeychainItem &item)
{
    KeychainItem existing;
    const KeychainStatus found = find(item.service, item.account, item.accessGroup, &existing);
    if (found != KeychainStatus::Success && found != KeychainStatus::Decode)
        return found;
    return store(item);
}

KeychainStatus SecretServiceKeychainBackend::store(const KeychainItem &item)
{
    if (item.service.isEmpty())
        return KeychainStatus::Param;
    Attributes attributes(item.service, item.account, item.accessGroup);
    const QByteArray label = (item.label.isEmpty() ? item.service : item.label).toUtf8();
    const QByteArray secret = item.data.toBase64();
    if (const KeychainStatus quiet = unlockedStatus("store"); quiet != KeychainStatus::Success)
        return quiet;
    ErrorHolder error;
    // Storing under the same attributes replaces the item in place.
    withFreshConnectionOnce(error, "store", [&](GError **out) {
        return secret_password_storev_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.constData(),
                                           secret.constData(), nullptr, out);
    });
    return statusForError(error.error, "store");
}

KeychainStatus SecretServiceKeychainBackend::find(const QString &service, const QString &account,
                                                  const QString &accessGroup, KeychainItem *item)
{
    std::vector<KeychainItem> items;
    const KeychainStatus status = search(service, account, accessGroup, false, &items);
    if (status == KeychainStatus::Success && item)
        *item = items.front();
    return status;
}

KeychainStatus SecretServiceKeychainBackend::remove(const QString &service, const QString &account,
                                                    const QString &accessGroup)
{
    if (service.isEmpty())
        return KeychainStatus::Param;
    if (const KeychainStatus quiet = unlockedStatus("remove"); quiet != KeychainStatus::Success)
        return quiet;
    Attributes attributes(service, account, accessGroup);
    ErrorHolder error;
    const gboolean removed = withFreshConnectionOnce(error, "remove", [&](GError **out) {
        return secret_password_clearv_sync(schema(), attributes.table, nullptr, out);
    });
    if (error.error)
        return statusForError(error.error, "remove");
    return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

KeychainStatus SecretServiceKeychainBackend::findAll(const QString &service, const std::optional<QString> &accessGroup,
                                                     std::vector<KeychainItem> *items)
{
    std::vector<KeychainItem> found;
    const KeychainStatus status = search(service, std::nullopt, accessGroup, true, &found);
    if (items)
        items->insert(items->end(), found.begin(), found.end());
    return status;
}

KeychainStatus SecretServiceKeychainBackend::search(const QString &service, const std::optional<QString> &account,
                                                    const std::optional<QString> &accessGroup, bool all,
                                                    std::vector<KeychainItem> *items)
{
    if (service.isEmpty())
        return KeychainStatus::Param;
    if (const KeychainStatus quiet = unlockedStatus(all ? "findAll" : "find"); quiet != KeychainStatus::Success)
        return quiet;
    Attributes attributes(service, account, accessGroup);
    int flags = SECRET_SEARCH_LOAD_SECRETS;
    // Unlocking another locked collection holding a match would ask the user too.
    if (Keychain::mayPrompt())
        flags |= SECRET_SEARCH_UNLOCK;
    if (all)
        flags |= SECRET_SEARCH_ALL;
    ErrorHolder error;
    GList *found = withFreshConnectionOnce(error, all ? "findAll" : "find", [&](GError **out) {
        return secret_password_searchv_sync(schema(), attributes.table, static_cast<SecretSearchFlags>(flags),
                                            nullptr, out);
    });
    if (error.error)
        return statusForError(error.error, all ? "findAll" : "find");
    if (!found)
        return KeychainStatus::ItemNotFound;

    bool unreadable = false;
    for (GList *node = found; node; node = node->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(node->data);
        ErrorHolder secretError;
        SecretValue *value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &secretError.error);
        const auto data = value ? decodeSecret(secret_value_get_text(value)) : std::nullopt;
        if (value)
            secret_value_unref(value);
        if (!data) {
            // One unreadable item does not hide the others.
            if (secretError.error)
                statusForError(secretError.error, "read");
            else
                TLOG_WARN(QStringLiteral("an item of %1 holds no readable data").arg(service));
            unreadable = true;
            continue;
        }
        GHashTable *itemAttributes = secret_retrievable_get_attributes(retrievable);
        gchar *label = secret_retrievable_get_label(retrievable);
        items->push_back(KeychainItem{attribute(itemAttributes, "service"), attribute(itemAttributes, "account"),
                                      attribute(itemAttributes, "access_group"), *data, QString::fromUtf8(label)});
        g_free(label);
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    if (items->empty())
        return unreadable ? KeychainStatus::Decode : KeychainStatus::ItemNotFound;
    return KeychainStatus::Success;
}

KeychainStatus SecretServiceKeychainBackend::removeAll(const QString &service, const std::optional<QString> &accessGroup)
{
    if (service.isEmpty())
        return KeychainStatus::Param;
    if (const KeychainStatus quiet = unlockedStatus("removeAll"); quiet != KeychainStatus::Success)
        return quiet;
    Attributes attributes(service, std::nullopt, accessGroup);
    ErrorHolder error;
    withFreshConnectionOnce(error, "removeAll", [&](GError **out) {
        return secret_password_clearv_sync(schema(), attributes.table, nullptr, out);
    });
    return statusForError(error.error, "removeAll");
}

} // namespace ferrow
