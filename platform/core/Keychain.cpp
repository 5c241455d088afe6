#include "Keychain.h"

#include "SecretServiceKeychainBackend.h"

#include <QCoreApplication>

namespace ferrow {

const QString Keychain::ErrorDomain = QStringLiteral("ferrow.KeychainErrorDomain");
const QString Keychain::SharedAccessGroupSuffix = QStringLiteral("com.brindlecove.ferrow.macos.keychain.shared");

namespace {

std::mutex g_prefixMutex;

QString &prefixStorage()
{
    static QString prefix = QStringLiteral(FERROW_APP_IDENTIFIER_PREFIX);
    return prefix;
}

thread_local int t_withoutPrompt = 0;

} // namespace

Keychain::WithoutPrompt::WithoutPrompt()
{
    ++t_withoutPrompt;
}

Keychain::WithoutPrompt::~WithoutPrompt()
{
    --t_withoutPrompt;
}

bool Keychain::mayPrompt()
{
    return t_withoutPrompt == 0;
}

QString Keychain::appIdentifierPrefix()
{
    std::lock_guard lock(g_prefixMutex);
    return prefixStorage();
}

void Keychain::setAppIdentifierPrefix(const QString &prefix)
{
    std::lock_guard lock(g_prefixMutex);
    prefixStorage() = prefix;
}

QString Keychain::sharedAccessGroup()
{
    return appIdentifierPrefix() + SharedAccessGroupSuffix;
}

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend)
    : m_backend(std::move(backend))
{
}

Keychain &Keychain::shared()
{
    static Keychain keychain(std::make_shared<SecretServiceKeychainBackend>());
    return keychain;
}

std::shared_ptr<KeychainBackend> Keychain::backend() const
{
    std::lock_guard lock(m_mutex);
    return m_backend;
}

void Keychain::setBackend(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(m_mutex);
    m_backend = std::move(backend);
}

KeychainStatus Keychain::save(const KeychainItem &item)
{
    auto store = backend();
    KeychainStatus status = store->update(item);
    if (status == KeychainStatus::ItemNotFound)
        status = store->add(item);
    return status;
}

std::optional<KeychainItem> Keychain::find(const QString &service, const QString &account, const QString &accessGroup,
                                           KeychainStatus *status)
{
    KeychainItem item;
    const KeychainStatus result = backend()->find(service, account, accessGroup, &item);
    if (status)
        *status = result;
    if (result != KeychainStatus::Success)
        return std::nullopt;
    return item;
}

KeychainStatus Keychain::remove(const QString &service, const QString &account, const QString &accessGroup)
{
    return backend()->remove(service, account, accessGroup);
}

std::vector<KeychainItem> Keychain::findAll(const QString &service, const std::optional<QString> &accessGroup,
                                            KeychainStatus *status)
{
    std::vector<KeychainItem> items;
    const KeychainStatus result = backend()->findAll(service, accessGroup, &items);
    if (status)
        *status = result;
    return items;
}

KeychainStatus Keychain::removeAll(const QString &service, const std::optional<QString> &accessGroup)
{
    return backend()->removeAll(service, accessGroup);
}

QString Keychain::describe(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::Success:
        return QCoreApplication::translate("Keychain", "No error.");
    case KeychainStatus::Param:
        return QCoreApplication::translate("Keychain", "One or more parameters passed to a function were not valid.");
    case KeychainStatus::NotAvailable:
        return QCoreApplication::translate("Keychain", "No keychain is available.");
    case KeychainStatus::AuthFailed:
        return QCoreApplication::translate("Keychain", "The user name or passphrase you entered is not correct.");
    case KeychainStatus::DuplicateItem:
        return QCoreApplication::translate("Keychain", "The specified item already exists in the keychain.");
    case KeychainStatus::ItemNotFound:
        return QCoreApplication::translate("Keychain", "The specified item could not be found in the keychain.");
    case KeychainStatus::InteractionNotAllowed:
        return QCoreApplication::translate("Keychain", "User interaction is not allowed.");
    case KeychainStatus::Decode:
        return QCoreApplication::translate("Keychain", "Unable to decode the provided data.");
    }
    return QCoreApplication::translate("Keychain", "Unknown keychain error %1.").arg(int(status));
}

Error Keychain::errorForStatus(KeychainStatus status)
{
    return Error(ErrorDomain, int(status), {{Error::LocalizedDescriptionKey, describe(status)}});
}

} // namespace ferrow
