#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

// One person of the desktop's own address book.
struct SystemContact
{
    QString name;       // as the address book shows it; may be empty
    QStringList emails; // in the address book's order; never empty for a listed contact

    friend bool operator==(const SystemContact &, const SystemContact &) = default;
};

// The desktop's own address book (its contacts, not the service's address book).
//
//   SystemContacts::shared()->fetchContacts([](const auto &contacts) { if (!contacts) ... });
//
// The process-wide instance answers "no address book" until the program installs the desktop's
// (EdsSystemContacts of platform_contacts); tests install MemorySystemContacts.
class SystemContacts
{
public:
    // The contacts that have an e-mail address, of every enabled address book; none when the
    // desktop offers no address book at all (no address-book service runs).
    using Handler = std::function<void(const std::optional<std::vector<SystemContact>> &contacts)>;

    virtual ~SystemContacts() = default;

    // Reads the contacts and hands them to `handler` on the main thread, later; returns at once.
    virtual void fetchContacts(Handler handler) = 0;

    static std::shared_ptr<SystemContacts> shared();
    static void setShared(std::shared_ptr<SystemContacts> contacts);
};

} // namespace ferrow
