#include "Keychain.h"

#include "Log.h"
#include "SecretServiceKeychainBackend.h"

#include <QCoreApplication>

#include <atomic>

FERROW_LOG_TAG("Keychain");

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
thread_local int t_askingUser = 0;
// The user cancelled an unlock, and the keyring has not been found unlocked since.
std::atomic<bool> g_unlockCancelled{false};
std::atomic<Keychain::PromptCheck> g_promptCheck{nullptr};

bool promptAnswerable()
{
    const Keychain::PromptCheck check = g_promptCheck;
    return !check || check();
}

} // namespace

Keychain::AskingUser::AskingUser()
{
    ++t_askingUser;
}

Keychain::AskingUser::~AskingUser()
{
    --t_askingUser;
}

Keychain::WithoutPrompt::WithoutPrompt()
{
    ++t_withoutPrompt;
}

Keychain::WithoutPrompt::~WithoutPrompt()
{
    --t_withoutPrompt;
}

void Keychain::setPromptCheck(PromptCheck check)
{
    g_promptCheck = check;
}

bool Keychain::mayPrompt()
{
    return t_withoutPrompt == 0 && (t_askingUser > 0 || !g_unlockCancelled) && promptAnswerable();
}

KeychainStatus Keychain::noted(KeychainStatus status, bool cancelledBefore)
{
    switch (status) {
    case KeychainStatus::UserCanceled:
        if (!g_unlockCancelled.exchange(true))
            TLOG_INFO(QStringLiteral("the user cancelled the keyring's unlock: not asking again until it is unlocked"));
        return status;
    case KeychainStatus::InteractionNotAllowed:
        // Locked, and not asked because of that cancel: say so, not that nobody may ask.
        return cancelledBefore && t_withoutPrompt == 0 && t_askingUser == 0 ? KeychainStatus::UserCanceled : status;
    case KeychainStatus::Success:
    case KeychainStatus::ItemNotFound:
    case KeychainStatus::DuplicateItem:
        // The keyring answered: it is unlocked now, and a later lock may be asked about again.
        if (g_unlockCancelled.exchange(false))
            TLOG_INFO(QStringLiteral("the keyring is unlocked again"));
        return status;
    default:
        return status;
    }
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
    // Another keyring: nobody cancelled its unlock yet.
    g_unlockCancelled = false;
}

KeychainStatus Keychain::add(const KeychainItem &item)
{
    const bool cancelled = g_unlockCancelled;
    return noted(backend()->add(item), cancelled);
}

KeychainStatus Keychain::update(const KeychainItem &item)
{
    const bool cancelled = g_unlockCancelled;
    return noted(backend()->update(item), cancelled);
}

KeychainStatus Keychain::save(const KeychainItem &item)
{
    auto store = backend();
    const bool cancelled = g_unlockCancelled;
    KeychainStatus status = noted(store->update(item), cancelled);
    if (status == KeychainStatus::ItemNotFound)
        status = noted(store->add(item), false);
    return status;
}

std::optional<KeychainItem> Keychain::find(const QString &service, const QString &account, const QString &accessGroup,
                                           KeychainStatus *status)
{
    KeychainItem item;
    const bool cancelled = g_unlockCancelled;
    const KeychainStatus result = noted(backend()->find(service, account, accessGroup, &item), cancelled);
    if (status)
        *status = result;
    if (result != KeychainStatus::Success)
        return std::nullopt;
    return item;
}

KeychainStatus Keychain::remove(const QString &service, const QString &account, const QString &accessGroup)
{
    const bool cancelled = g_unlockCancelled;
    return noted(backend()->remove(service, account, accessGroup), cancelled);
}

std::vector<KeychainItem> Keychain::findAll(const QString &service, const std::optional<QString> &accessGroup,
                                            KeychainStatus *status)
{
    std::vector<KeychainItem> items;
    const bool cancelled = g_unlockCancelled;
    const KeychainStatus result = noted(backend()->findAll(service, accessGroup, &items), cancelled);
    if (status)
        *status = result;
    return items;
}

KeychainStatus Keychain::removeAll(const QString &service, const std::optional<QString> &accessGroup)
{
    const bool cancelled = g_unlockCancelled;
    return noted(backend()->removeAll(service, accessGroup), cancelled);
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
    case KeychainStatus::UserCanceled:
        return QCoreApplication::translate("Keychain", "The keyring is locked: its unlock was cancelled.");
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
