#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow {

// A generic-password item. An item is named by (service, account, accessGroup); an empty
// access group is the program's default group.
struct KeychainItem
{
    QString service;
    QString account;
    QString accessGroup;
    QByteArray data;
    QString label; // shown by keyring tools; the service when empty

    friend bool operator==(const KeychainItem &, const KeychainItem &) = default;
};

// Results of keychain calls. The numbers are the ones the programs' log lines have always
// printed for these outcomes, so that old and new logs read alike.
enum class KeychainStatus : int {
    Success = 0,
    Param = -50,
    NotAvailable = -25291,       // no secret service on the session bus
    AuthFailed = -25293,
    DuplicateItem = -25299,
    ItemNotFound = -25300,
    InteractionNotAllowed = -25308, // the keyring is locked and may not prompt
    UserCanceled = -128,         // the keyring is locked: the user cancelled its unlock
    Decode = -26275,             // a stored item could not be read back
};

// Where items are stored. The process uses one through Keychain::shared(); tests install
// MemoryKeychainBackend (platform_testing).
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    // DuplicateItem when an item of that name exists.
    virtual KeychainStatus add(const KeychainItem &item) = 0;
    // Replaces data and label; ItemNotFound when there is no such item.
    virtual KeychainStatus update(const KeychainItem &item) = 0;
    virtual KeychainStatus find(const QString &service, const QString &account, const QString &accessGroup,
                                KeychainItem *item) = 0;
    virtual KeychainStatus remove(const QString &service, const QString &account, const QString &accessGroup) = 0;
    // Every item of `service`; only those of `accessGroup` when one is given. ItemNotFound
    // when there are none.
    virtual KeychainStatus findAll(const QString &service, const std::optional<QString> &accessGroup,
                                   std::vector<KeychainItem> *items) = 0;
    // Removes what findAll() would answer. Success when there was nothing to remove.
    virtual KeychainStatus removeAll(const QString &service, const std::optional<QString> &accessGroup) = 0;
};

// The process's keychain: small conveniences over the installed backend.
//
//   auto status = Keychain::shared().save({service, account, {}, bytes});
//   if (auto item = Keychain::shared().find(service, account)) use(item->data);
class Keychain
{
public:
    explicit Keychain(std::shared_ptr<KeychainBackend> backend);

    // The secret-service keychain unless a test installed another backend.
    static Keychain &shared();
    std::shared_ptr<KeychainBackend> backend() const;
    void setBackend(std::shared_ptr<KeychainBackend> backend);

    KeychainStatus add(const KeychainItem &item);
    KeychainStatus update(const KeychainItem &item);
    // Updates the item when it exists, adds it otherwise.
    KeychainStatus save(const KeychainItem &item);
    std::optional<KeychainItem> find(const QString &service, const QString &account, const QString &accessGroup = {},
                                     KeychainStatus *status = nullptr);
    KeychainStatus remove(const QString &service, const QString &account, const QString &accessGroup = {});
    std::vector<KeychainItem> findAll(const QString &service, const std::optional<QString> &accessGroup = std::nullopt,
                                      KeychainStatus *status = nullptr);
    KeychainStatus removeAll(const QString &service, const std::optional<QString> &accessGroup = std::nullopt);

    // The application-identifier prefix (a team identifier and a dot) that names the access
    // groups the suite's programs share with the sync application. One setting for every
    // program and the SDK: the build gives it (FERROW_APP_IDENTIFIER_PREFIX); tests may change it.
    // Empty means unknown.
    static QString appIdentifierPrefix();
    static void setAppIdentifierPrefix(const QString &prefix);
    static const QString SharedAccessGroupSuffix; // "com.brindlecove.ferrow.macos.keychain.shared"
    // The shared access group: the prefix followed by SharedAccessGroupSuffix.
    static QString sharedAccessGroup();

    static const QString ErrorDomain; // "ferrow.KeychainErrorDomain"

    // While one lives, this thread's keychain calls never ask the user anything: where the
    // secret service would have to prompt (a locked keyring), they answer InteractionNotAllowed
    // at once. For what a program does by itself (retries on a timer, a window coming to the
    // front); a call the user asked for may prompt. Scopes nest.
    class WithoutPrompt
    {
    public:
        WithoutPrompt();
        ~WithoutPrompt();
        WithoutPrompt(const WithoutPrompt &) = delete;
        WithoutPrompt &operator=(const WithoutPrompt &) = delete;
    };
    // Once the user cancelled an unlock, no call asks again (each answers UserCanceled while the
    // keyring stays locked) until the keyring is found unlocked, or within one of these: a call
    // the user asked for (a button), which may ask once more.
    class AskingUser
    {
    public:
        AskingUser();
        ~AskingUser();
        AskingUser(const AskingUser &) = delete;
        AskingUser &operator=(const AskingUser &) = delete;
    };
    // Whether the user could answer the keyring's dialog now, asked on the calling thread right
    // before one would be shown. A desktop program installs one at its start
    // (keepKeychainPromptsAnswerable(), platform/ui); none: always. Where it answers false, the
    // call answers as within a WithoutPrompt, and nothing counts as a cancelled unlock.
    using PromptCheck = bool (*)();
    static void setPromptCheck(PromptCheck check);
    // False within a WithoutPrompt of this thread, after a cancelled unlock outside an
    // AskingUser, and where the prompt check says nobody could answer now. Backends that can
    // prompt ask it, and answer UserCanceled for an unlock the user cancelled.
    static bool mayPrompt();
    // An error of ErrorDomain whose code is the status and whose description says what happened.
    static Error errorForStatus(KeychainStatus status);
    static QString describe(KeychainStatus status);

private:
    // Notes what a call's status says of the keyring's unlock, and answers the caller's status.
    static KeychainStatus noted(KeychainStatus status, bool askedBefore);

    mutable std::mutex m_mutex;
    std::shared_ptr<KeychainBackend> m_backend;
};

} // namespace ferrow
