/*
 * Carries out one parsed command against a file provider domain, writes tab-separated result lines
 * and hands an exit status to a callback. The commands that register, unregister, start, serve or
 * mount go their own way; the others first start a domain host and then ask it, or its extension,
 * for items and changes. Answers come back through callbacks that hold the shared state weakly and
 * hop to the main thread before they touch it. Each path that ends the program goes through one
 * finishing method, which takes down the service or the host before it reports the status.
 */
#include "ProviderProgram.h"

#include "app/DomainRegistration.h"
#include "app/ProviderService.h"
#include "app/ServiceActivation.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/FerrowBackend.h"
#include "common/SharedContainer.h"
#include "common/WebConnection.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/ItemEnumerator.h"
#include "mount/kernel/FuseMount.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/ItemTemplate.h"
#include "fileprovider/Task.h"

#include "core/Clock.h"
#include "core/Dispatch.h"
#include "core/ConfinedDirectory.h"
#include "core/DisplayText.h"
#include "core/FileMover.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>


namespace ferrow::provider {

using fileprovider::DomainHost;
using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::SyncAnchor;

namespace {

// Ids on the command line and in the output are the plain ones of FerrowItemIdentifier, while the
// host and the extension are asked with system identifiers. This turns the first kind into the
// second; `FerrowItemIdentifier(item).id()` goes the other way.
ItemIdentifier systemIdentifier(const QString &id)
{
    return FerrowItemIdentifier(std::optional<QString>(id)).systemIdentifier();
}

// A local name for a service name: no folder of its own ("/" and NUL become "_"); none for
// "." and "..", which name folders.
std::optional<QString> localName(QString name)
{
    // The replacement comes before the checks, so "a/b" gives "a_b" and "../x" gives ".._x", a
    // plain file name that can no longer climb out of the folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

// How many stamped names a get tries before it gives up.
constexpr int MaximumFreeNameTries = 1000;

// `name` with a time stamp before its last extension, as the main program's downloads name a
// file whose name is taken ("report.pdf" -> "report 20240102030405.pdf").
QString stampedName(const QString &name, const QString &stamp)
{
    // Only the last dot counts: "archive.tar.gz" becomes "archive.tar 20240102030405.gz". A dot at
    // the very start or end marks no extension, so ".profile" and "notes." get the stamp appended
    // at the end. Both values go into one `arg` call, which keeps a "%2" within a file name from
    // being taken for a placeholder.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QStringLiteral("%1 %2").arg(name, stamp);
    return QStringLiteral("%1 %2.%3").arg(name.left(dot), stamp, name.mid(dot + 1));
}

// Moves a downloaded file into `folder` without ever replacing what is there. With
// `freeName` a taken name gives way to the stamped one, then to "report 20240102030405 2.pdf",
// "… 3" and so on; otherwise (a name the user gave) it is refused. Each name is tried by the
// move itself, which never replaces, not looked at before: gets of one item into one folder
// side by side each take a name of their own. Answers the name stored, or the error.
fileprovider::Result<QString> moveInto(const QString &from, const QString &folder, const QString &name, bool freeName)
{
    // The wanted name is tried first and straight from the source, so in the common case the file
    // is moved once and no temporary name is needed.
    std::optional<Error> failure = FileMover::moveWithoutReplacing(from, folder, name);
    if (!failure)
        return name;
    // Only a taken name is worth another try. Any other failure would meet the stamped names as
    // well and goes back as it is, with the file left to the caller.
    if (failure->code() != FileMover::WriteFileExists || !freeName)
        return *failure;
    // In the folder first, under a name of no one's: each further try is then a rename within
    // it, and the bytes are never copied again.
    const ConfinedDirectory directory = ConfinedDirectory::open(folder, {});
    if (!directory.isOpen())
        return *directory.error();
    // The random UUID keeps gets that run side by side from meeting under the temporary name, and
    // the leading dot hides it from plain listings while it is there.
    const QString arriving = QStringLiteral(".ferrow-get-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (const auto moved = FileMover::moveWithoutReplacing(from, directory.descriptor(), arriving))
        return *moved;
    // Taken once, before the loop, so that the tries differ only in their number and not in a
    // clock that moves on between them.
    const QString stamp = Clock::shared()->now().toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int number = 1; number <= MaximumFreeNameTries; ++number) {
        // The first try has the bare stamp and the counter shows from the second on: number 1
        // gives "report 20240102030405.pdf", number 2 gives "report 20240102030405 2.pdf".
        const QString stored = stampedName(name, number == 1 ? stamp : stamp + QLatin1Char(' ') + QString::number(number));
        failure = FileMover::renameWithoutReplacing(directory.descriptor(), arriving, stored);
        if (!failure)
            return stored;
        // A failure other than a taken name would not go away with the next number, so the loop
        // ends early and this failure is the one answered.
        if (failure->code() != FileMover::WriteFileExists)
            break;
    }
    // Reached after such a failure or when all the names were taken. The file lies under its
    // temporary name by now and no longer at `from`, so it has to be removed here: the caller does
    // not know that name.
    FileMover::removeFile(directory.descriptor(), arriving);
    return *failure;
}

} // namespace

// All that a running command needs, kept apart from ProviderProgram so that callbacks can hold it
// weakly. It must be owned by a shared_ptr, since `weak_from_this` gives a usable pointer only
// then. An answer that arrives after the program has gone finds nothing to lock and is dropped.
struct ProviderProgram::State : std::enable_shared_from_this<State>
{
    ProviderCommand command;
    // Goes either to the domain host or to the ProviderService, depending on the command; no
    // command sets up both.
    fileprovider::ExtensionFactory factory;
    Output output;
    // Called once at most: `finish` takes it out before calling it.
    std::function<void(int)> finished;
    // Null for register, unregister, serve, start and mount, and again after `finish`. The methods
    // that use it without a check rely on `run` having started it.
    std::shared_ptr<DomainHost> host;
    // Set by `mount` and `serve` only. While it is set, `finish` works in two steps and `cancel`
    // ends with status 0 instead of 130.
    std::unique_ptr<ProviderService> service;
    // Set by the first `finish` that finds a service. Further calls made while the service stops
    // are ignored, so the first status is the one reported.
    bool endingService = false;
    std::unique_ptr<Timer> watchTimer;
    // The anchor up to which `watch` has reported; each poll asks for what came after it.
    SyncAnchor watchAnchor;
    // True while a poll waits for its answer, which keeps a slow answer from being overtaken by a
    // second request from the same anchor.
    bool watchBusy = false;
    // The request of a transfer command in flight, and the last share of it printed.
    std::shared_ptr<fileprovider::Progress> current;
    std::unique_ptr<Timer> progressTimer;
    // -1 is no possible share, so the first look at a new request prints a line even at 0 percent.
    int shownPercent = -1;

    fileprovider::Domain domain() const { return {command.domain, command.domain}; }

    void out(const QString &line) { output.out(line); }
    void err(const QString &line) { output.err(line); }

    // Ends the command and reports its status. With a service it runs twice: the first call only
    // asks the service to stop, and the second, made after the service has been let go, takes down
    // the rest and calls `finished`. A caller must return after it, since the host may be gone.
    void finish(int status)
    {
        if (service) {
            // Its mounts are taken away first, each on a thread of its own; the program ends
            // once they are gone.
            if (!std::exchange(endingService, true)) {
                // The answer passes through `later`, so the service is destroyed on the main
                // thread, and only if the state still exists.
                service->stop([weak = weak_from_this(), status] {
                    later(weak, [status](State &self) {
                        self.service.reset();
                        self.finish(status);
                    });
                });
            }
            return;
        }
        // The timer goes first, so that no progress line follows the command's last output.
        progressTimer.reset();
        current.reset();
        if (host) {
            host->invalidate();
            host.reset();
        }
        // Emptied before the call, so a second `finish`, or one made from within the callback,
        // finds nothing left to call.
        if (auto done = std::exchange(finished, nullptr))
            done(status);
    }

    // Runs `fn` on the main thread while the program is still there. Callbacks of the
    // extension's threads hold the state weakly and come here: it is let go on the main thread.
    static void later(const std::weak_ptr<State> &weak, std::function<void(State &)> fn)
    {
        // The locked pointer keeps the state alive until `fn` returns, even when `fn` ends the
        // command and the callback destroys the program meanwhile.
        dispatchMain([weak, fn = std::move(fn)] {
            if (const auto self = weak.lock())
                fn(*self);
        });
    }

    // Prints the error and ends with status 1. The transfer and change commands use `failChange`
    // for errors of their requests, as those can also be cancelled.
    void fail(const QString &what, const Error &error)
    {
        err(QStringLiteral("%1: %2").arg(what, common::describeFailure(error)));
        finish(1);
    }

    // False means that the failure has been printed and the program finished already: the caller
    // has only to return.
    bool startHost()
    {
        auto started = DomainHost::start(domain(), factory);
        if (!started) {
            fail(QStringLiteral("Cannot use %1").arg(command.domain), started.error());
            return false;
        }
        host = std::move(started).value();
        return true;
    }

    // Asks the domain for its current anchor and goes on with it on the main thread; without
    // one the command fails.
    void withCurrentAnchor(std::function<void(State &, const SyncAnchor &)> next)
    {
        // The anchor is that of the working set, the same container that `changesSince` and `poll`
        // read, so it fits their requests.
        host->currentSyncAnchor(ItemIdentifier::workingSet(), [weak = weak_from_this(), next](const std::optional<SyncAnchor> &anchor) {
            later(weak, [anchor, next](State &self) {
                if (!anchor) {
                    self.err(QStringLiteral("No anchor: the activity feed cannot be read (see the log)."));
                    self.finish(1);
                    return;
                }
                next(self, *anchor);
            });
        });
    }

    // Picks the command's path in two steps. The first switch holds the commands that do without a
    // domain host; whatever falls through its default gets one started before the second switch. A
    // new command therefore belongs in the first switch if it must not start a host, and in the
    // second otherwise.
    void run()
    {
        switch (command.kind) {
        case ProviderCommand::Kind::Register:
            registerDomain();
            return;
        case ProviderCommand::Kind::Serve:
            serve();
            return;
        case ProviderCommand::Kind::Start:
            startService();
            return;
        case ProviderCommand::Kind::Mount:
            mount();
            return;
        // Removal answers at once, so this command has finished before `run` returns.
        case ProviderCommand::Kind::Unregister:
            if (const auto error = fileprovider::Manager::remove(domain()))
                fail(QStringLiteral("Cannot remove %1").arg(command.domain), *error);
            else
                finish(0);
            return;
        default:
            break;
        }
        if (!startHost())
            return;
        switch (command.kind) {
        case ProviderCommand::Kind::List:
            list();
            return;
        case ProviderCommand::Kind::Item:
            showItem();
            return;
        case ProviderCommand::Kind::Anchor:
            withCurrentAnchor([](State &self, const SyncAnchor &anchor) {
                self.out(describeAnchor(anchor));
                self.finish(0);
            });
            return;
        case ProviderCommand::Kind::Changes:
            changes();
            return;
        case ProviderCommand::Kind::Watch:
            watch();
            return;
        case ProviderCommand::Kind::Action:
            // `target` must be set for an action. Splitting drops empty parts, so "/Docs/Plan.txt"
            // gives "Docs" and "Plan.txt", and a bare "/" leaves no names, which makes the root
            // itself the item. The last name may be a file here.
            findItem(ItemIdentifier::rootContainer(), command.target->split(QLatin1Char('/'), Qt::SkipEmptyParts),
                     [](State &self, const ItemIdentifier &item) { self.performAction(item); });
            return;
        case ProviderCommand::Kind::Get:
            get();
            return;
        case ProviderCommand::Kind::Put:
            put();
            return;
        case ProviderCommand::Kind::Mkdir:
            makeFolder();
            return;
        case ProviderCommand::Kind::Move:
            move();
            return;
        case ProviderCommand::Kind::Remove:
            remove();
            return;
        // The kinds that end up here were dealt with in the first switch and have returned by
        // then.
        default:
            return;
        }
    }

    // The sync application's part: the signed-in user into the shared container, the domain
    // into the registry.
    void registerDomain()
    {
        // The namespace is spelled out because this method has the same name and would otherwise
        // hide the free function. The state is locked here directly and kept for the whole
        // callback.
        provider::registerDomain(domain(), [weak = weak_from_this()](const fileprovider::Result<common::KVTUser> &user) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!user) {
                // Tested by domain and code together, since a code has a meaning only within its
                // error domain.
                if (user.error().domain() == common::CommonError::Domain && user.error().code() == common::CommonError::InvalidValue)
                    self->err(QStringLiteral("Cannot register %1: the environment has no address.").arg(self->command.domain));
                else
                    self->err(QStringLiteral("Cannot register %1: %2").arg(self->command.domain, common::describeFailure(user.error())));
                // A 401 means that the server did not accept the sign-in, so the hint is added
                // below the error itself.
                if (common::RailsError::status(user.error()) == 401)
                    self->err(QStringLiteral("Sign in to %1 with FerrowOSX first.").arg(self->command.domain));
                self->finish(1);
                return;
            }
            self->out(QStringLiteral("registered\t%1\t%2").arg(self->command.domain, user->login));
            // The domain is registered at this point whatever follows: a status of 1 from
            // `serveRegistered` tells that it is not served, not that the registration was undone.
            self->finish(self->serveRegistered());
        });
    }

    // The system's part of a registration: the domain's service, started through the session bus
    // when it does not run, serves (and mounts) the domain. Answers the exit status.
    int serveRegistered()
    {
        // The call to the service is made before anything is printed, as its outcome picks both
        // the line and the status: 0 when it serves the domain or is not installed, 1 when it is
        // there but failed.
        const ServiceActivation::Outcome outcome = ServiceActivation(QDBusConnection::sessionBus()).serve(command.domain);
        switch (outcome.kind) {
        case ServiceActivation::Outcome::Done:
            out(QStringLiteral("served\t%1\t%2").arg(command.domain, ProviderCommand::domainFolder(command.domain)));
            return 0;
        case ServiceActivation::Outcome::NotInstalled:
            // A build run from its folder, without the package: registered all the same.
            err(QStringLiteral("Nothing in this session starts %1 (%2), so %3 is not mounted: "
                               "\u201cFerrowFileProvider serve\u201d serves it.")
                    .arg(ProviderService::ServiceName, outcome.reason, command.domain));
            return 0;
        // Leaves the switch for the error below it, which keeps a return at the end of the method
        // for every outcome.
        case ServiceActivation::Outcome::Failed:
            break;
        }
        err(QStringLiteral("%1 is registered, but the service did not serve it: %2").arg(command.domain, outcome.reason));
        return 1;
    }

    // What the session runs at login: the service, through the bus, when a domain is registered.
    void startService()
    {
        bool registered = false;
        // One domain with a manager that is not disconnected is enough. A domain without a
        // manager, or with a disconnected one, does not count.
        for (const fileprovider::Domain &domain : fileprovider::Manager::domains()) {
            const auto manager = fileprovider::Manager::forDomain(domain);
            registered = registered || (manager && !manager->isDisconnected());
        }
        if (!registered) {
            err(QStringLiteral("No domain is registered: nothing to serve."));
            // Having nothing to serve is no failure, so a login without registered domains ends
            // with 0.
            finish(0);
            return;
        }
        const ServiceActivation::Outcome outcome = ServiceActivation(QDBusConnection::sessionBus()).start();
        if (!outcome.ok()) {
            err(QStringLiteral("Cannot start %1: %2").arg(ProviderService::ServiceName, outcome.reason));
            finish(1);
            return;
        }
        out(QStringLiteral("serving\t%1").arg(ProviderService::ServiceName));
        finish(0);
    }

    void list()
    {
        // No folder and the id "0" both mean the root. A target that begins with "/" is a path and
        // is followed by names; anything else is taken for a folder's id.
        if (!command.target || *command.target == QLatin1String("0")) {
            listContainer(ItemIdentifier::rootContainer());
        } else if (command.target->startsWith(QLatin1Char('/'))) {
            // The final `true` asks for folders all the way: in "/Docs/2024" the last name "2024"
            // must be a folder too, as its contents are to be listed. A bare "/" lists the root.
            findItem(ItemIdentifier::rootContainer(), command.target->split(QLatin1Char('/'), Qt::SkipEmptyParts),
                     [](State &self, const ItemIdentifier &folder) { self.listContainer(folder); }, true);
        } else {
            // The target is passed twice: once as the item to list in the end, which stays the
            // same, and once as the place where the walk upwards begins.
            const ItemIdentifier target = FerrowItemIdentifier(std::optional<QString>(*command.target)).systemIdentifier();
            resolve(target, target, 0);
        }
    }

    // Learns the line from an item up to the root, as the system knows its items from having
    // listed their folders, then lists the item.
    void resolve(const ItemIdentifier &target, const ItemIdentifier &current, int depth)
    {
        // Ends a chain of parents that runs in a circle or never reaches the root. The walk starts
        // at 0, so up to 257 items are asked for before it gives up.
        if (depth > 256) {
            err(QStringLiteral("%1 lies too deep.").arg(target.rawValue()));
            finish(1);
            return;
        }
        host->item(current, [weak = weak_from_this(), target, depth](const ItemPtr &item, const std::optional<Error> &error) {
            later(weak, [target, depth, item, error](State &self) {
                // An answer with neither item nor error counts as a missing item; `value_or`
                // supplies the error to print for it.
                if (error || !item) {
                    self.fail(QStringLiteral("Cannot find %1").arg(target.rawValue()),
                              error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                    return;
                }
                const ItemIdentifier parent = item->parentItemIdentifier();
                // The walk ends below the root, or at an item that is its own parent. For C in B
                // in A in the root it asks for C, B and A, and then lists C, the target it started
                // with.
                if (parent == ItemIdentifier::rootContainer() || parent == item->itemIdentifier())
                    self.listContainer(target);
                else
                    self.resolve(target, parent, depth + 1);
            });
        });
    }

    // Follows `names` down from `folder` through the listings; the last name may be a file
    // unless `foldersOnly`.
    void findItem(const ItemIdentifier &folder, QStringList names, std::function<void(State &, const ItemIdentifier &)> found,
                  bool foldersOnly = false)
    {
        // With all names used up, `folder` is the item looked for. An empty path gets here on the
        // first call, so `found` may run before `findItem` returns.
        if (names.isEmpty()) {
            found(*this, folder);
            return;
        }
        host->list(folder, command.pageSize, [weak = weak_from_this(), names, found, foldersOnly](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            later(weak, [names, found, foldersOnly, items, error](State &self) {
                if (error) {
                    self.fail(QStringLiteral("Cannot list"), *error);
                    return;
                }
                QStringList rest = names;
                const QString name = rest.takeFirst();
                // Only the last name may be a file, as nothing can be listed below one. With
                // "/a/b", "a" has to be a folder, while "b" may be either unless `foldersOnly` is
                // set.
                const bool mayBeFile = rest.isEmpty() && !foldersOnly;
                for (const ItemPtr &item : items) {
                    // Names are compared exactly, upper and lower case included. The first match
                    // is followed and never gone back on, even if a later item has the same name.
                    // A file that stands where a folder is needed is passed over, so the message
                    // then says that there is no such folder.
                    if (item->filename() == name && (mayBeFile || item->contentType().isFolder())) {
                        self.findItem(item->itemIdentifier(), rest, found, foldersOnly);
                        return;
                    }
                }
                self.err((mayBeFile ? QStringLiteral("No item \u201c%1\u201d there.") : QStringLiteral("No folder \u201c%1\u201d there.")).arg(name));
                self.finish(1);
            });
        });
    }

    // The clipboard belongs to the running service (it outlives this command), so the action
    // is asked of it over the session bus.
    void performAction(const ItemIdentifier &item)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ProviderService::ServiceName, ProviderService::domainPath(command.domain),
                                                           QStringLiteral("com.brindlecove.ferrow.FileProvider.Domain"),
                                                           QStringLiteral("PerformAction"));
        // The method takes the action's identifier and a list of item ids; the list has just the
        // one item found. Its id is sent in the plain form, not as a system identifier.
        call << command.action << QStringList{FerrowItemIdentifier(item).id()};
        // Blocks the main thread for up to 30 seconds. That holds up nothing else, as the command
        // has only this answer left to wait for.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30'000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            err(QStringLiteral("Cannot perform the action: %1 (is \u201cFerrowFileProvider serve\u201d running?)").arg(reply.errorMessage()));
            finish(1);
            return;
        }
        finish(0);
    }

    // The domain's service on the bus and its mount, until a signal, a sign-out or the domain
    // leaving service ends them.
    void mount()
    {
        QString reason;
        // Asked before the service is made, so a machine that cannot mount gets this reason and
        // leaves nothing to take down.
        if (!FuseMount::isAvailable(&reason)) {
            err(QStringLiteral("Cannot mount: %1.").arg(reason));
            finish(1);
            return;
        }
        service = std::make_unique<ProviderService>(QDBusConnection::sessionBus(), factory);
        service->setMountRoot(ProviderCommand::mountRoot());
        if (!service->start(&reason, false)) {
            // Let go before any `finish` below: with a service still set, `finish` would take the
            // way of stopping it, although it never started.
            service.reset();
            ServiceActivation running(QDBusConnection::sessionBus());
            // Tells the two reasons for a failed start apart. If a service runs in the session, it
            // can take over the mount; if none does, the start failed for the reason given.
            if (!running.isRunning()) {
                err(QStringLiteral("Cannot mount: %1").arg(reason));
                finish(1);
                return;
            }
            // Handed over: the service of the session mounts the domain, and keeps it mounted
            // after this command.
            const ServiceActivation::Outcome outcome = running.serve(command.domain);
            if (!outcome.ok()) {
                err(QStringLiteral("Cannot mount %1: the running service answered: %2").arg(command.domain, outcome.reason));
                finish(1);
                return;
            }
            out(QStringLiteral("mounted\t%1\t%2").arg(command.domain, ProviderCommand::domainFolder(command.domain)));
            err(QStringLiteral("The service of this session mounts %1 and keeps it mounted.").arg(command.domain));
            finish(0);
            return;
        }
        // The service is also the context object of these connections, so they end with it and
        // need no disconnecting.
        QObject::connect(service.get(), &ProviderService::signedOut, service.get(), [weak = weak_from_this()] {
            later(weak, [](State &self) {
                self.err(QStringLiteral("Signed out: %1 is unmounted.").arg(self.command.domain));
                self.finish(0);
            });
        });
        // Prints a note and nothing more: the mount and the program go on.
        QObject::connect(service.get(), &ProviderService::signInKept, service.get(), [weak = weak_from_this()] {
            later(weak, [](State &self) {
                self.err(QStringLiteral("FerrowOSX quit without signing out: %1 stays mounted.").arg(self.command.domain));
            });
        });
        QObject::connect(service.get(), &ProviderService::domainEnded, service.get(), [weak = weak_from_this()](const QString &identifier) {
            later(weak, [identifier](State &self) {
                // The signal names the domain that ended, and only the one this command mounted
                // ends the program.
                if (identifier != self.command.domain)
                    return;
                // Taken out of service by the suite (a software update, the error limit): the
                // program ends as the extension would.
                self.err(QStringLiteral("%1 is no longer served: it is unmounted.").arg(identifier));
                self.finish(0);
            });
        });
        // Success prints the folder and does not finish: the program then stays until a signal, a
        // sign-out or the end of the domain calls `finish`. An error goes through `fail`, which
        // stops the service before the status is reported.
        service->addDomain(command.domain, [weak = weak_from_this()](const std::optional<Error> &error) {
            later(weak, [error](State &self) {
                if (error) {
                    self.fail(QStringLiteral("Cannot mount %1").arg(self.command.domain), *error);
                    return;
                }
                self.out(QStringLiteral("mounted\t%1\t%2").arg(self.command.domain, self.service->mountFolder(self.command.domain)));
            });
        });
    }

    void serve()
    {
        service = std::make_unique<ProviderService>(QDBusConnection::sessionBus(), factory);
        service->setMountRoot(ProviderCommand::mountRoot());
        QString reason;
        if (!service->start(&reason)) {
            // As in `mount`, a service that did not start must be gone before `finish`, which
            // would otherwise try to stop it.
            service.reset();
            if (ServiceActivation(QDBusConnection::sessionBus()).isRunning()) {
                // One copy serves the session's domains: this one is not needed, and ends without
                // a failure, so that nothing takes it for a crash and starts it again.
                err(QStringLiteral("%1 is served already in this session: nothing to do.").arg(ProviderService::ServiceName));
                finish(0);
                return;
            }
            err(QStringLiteral("Cannot serve: %1").arg(reason));
            finish(1);
            return;
        }
        // Comes after the successful start, so a copy that ends because another one serves the
        // session never follows sign-ins. Nothing here calls `finish`: the service runs until
        // `cancel`.
        service->followSignIns();
        out(QStringLiteral("serving\t%1").arg(ProviderService::ServiceName));
    }

    void listContainer(const ItemIdentifier &container)
    {
        host->list(container, command.pageSize, [weak = weak_from_this()](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            later(weak, [items, error](State &self) {
                // Checked before anything is printed, so a listing that failed leaves no partial
                // output.
                if (error) {
                    self.fail(QStringLiteral("Cannot list"), *error);
                    return;
                }
                for (const ItemPtr &item : items)
                    self.out(describeItem(*item));
                self.finish(0);
            });
        });
    }

    void showItem()
    {
        // `target` must be set for this command. The item is asked for by its id alone, without
        // the walk up to the root that `list` makes for an id.
        const ItemIdentifier identifier = FerrowItemIdentifier(std::optional<QString>(*command.target)).systemIdentifier();
        host->item(identifier, [weak = weak_from_this()](const ItemPtr &item, const std::optional<Error> &error) {
            later(weak, [item, error](State &self) {
                if (error || !item) {
                    self.fail(QStringLiteral("Cannot find %1").arg(*self.command.target),
                              error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                    return;
                }
                self.out(describeItem(*item));
                self.finish(0);
            });
        });
    }

    void printChanges(const DomainHost::Changes &changes)
    {
        // Deletions come before updates, and each change has a line of its own that begins with
        // its kind, so a script can read the output line by line.
        for (const ItemIdentifier &identifier : changes.deleted)
            out(QStringLiteral("deleted\t%1").arg(printable(identifier.rawValue())));
        for (const ItemPtr &item : changes.updated)
            out(QStringLiteral("updated\t") + describeItem(*item));
    }

    void changes()
    {
        // Without an anchor the current one is fetched first, so the output has only what changed
        // between the two requests, often nothing but the anchor line. That anchor can then be
        // given to a later `--since`.
        if (!command.since) {
            withCurrentAnchor([](State &self, const SyncAnchor &anchor) { self.changesSince(anchor); });
            return;
        }
        const auto anchor = parseAnchor(*command.since);
        if (!anchor) {
            err(QStringLiteral("\u201c%1\u201d is no anchor: give 16 hexadecimal digits or an ISO 8601 time.").arg(*command.since));
            // Status 2 marks an argument that cannot be read, apart from the 1 of a request that
            // failed.
            finish(2);
            return;
        }
        changesSince(*anchor);
    }

    void changesSince(const SyncAnchor &anchor)
    {
        host->changes(ItemIdentifier::workingSet(), anchor, [weak = weak_from_this()](const DomainHost::Changes &changes, const std::optional<Error> &error) {
            later(weak, [changes, error](State &self) {
                if (error) {
                    self.fail(QStringLiteral("Cannot read the changes"), *error);
                    return;
                }
                self.printChanges(changes);
                // The new anchor follows the changes. Its first column, the 16 digits, is what
                // `--since` takes to go on from this point.
                self.out(QStringLiteral("anchor\t") + describeAnchor(changes.anchor));
                self.finish(0);
            });
        });
    }

    void watch()
    {
        withCurrentAnchor([](State &self, const SyncAnchor &anchor) {
            // Stored before the timer is made, as every poll starts from it.
            self.watchAnchor = anchor;
            self.out(QStringLiteral("watching\t%1\t%2").arg(self.command.domain, describeAnchor(anchor)));
            self.watchTimer = Clock::shared()->repeating(std::chrono::seconds(self.command.intervalSeconds),
                                                         [weak = self.weak_from_this()] {
                                                             // The state owns the timer, so a strong pointer in
                                                             // its callback would make a circle and keep both
                                                             // alive for good.
                                                             if (const auto state = weak.lock())
                                                                 state->poll();
                                                         });
        });
    }

    void poll()
    {
        // A tick that comes while the last request is unanswered is dropped, not queued. Nothing
        // is lost by that: the next poll starts from the same anchor and covers the longer time.
        if (watchBusy || !host)
            return;
        watchBusy = true;
        host->changes(ItemIdentifier::workingSet(), watchAnchor, [weak = weak_from_this()](const DomainHost::Changes &changes, const std::optional<Error> &error) {
            later(weak, [changes, error](State &self) {
                // Cleared before the error is looked at; otherwise one failed request would end
                // the polling without a word.
                self.watchBusy = false;
                // An error is printed but does not end the watch. The anchor stays where it was,
                // so the next poll asks for the same changes again.
                if (error) {
                    self.err(QStringLiteral("Cannot read the changes: %1").arg(common::describeFailure(*error)));
                    return;
                }
                // An unchanged anchor means nothing new, and nothing is printed. Otherwise the
                // anchor moves on only after the changes are out, so each poll carries on from the
                // last one reported.
                if (changes.anchor != self.watchAnchor) {
                    self.printChanges(changes);
                    self.out(QStringLiteral("anchor\t") + describeAnchor(changes.anchor));
                    self.watchAnchor = changes.anchor;
                }
            });
        });
    }
    // --- transfers and changes

    // Follows a request's progress, a line to the error output each time its share grows.
    void follow(const std::shared_ptr<fileprovider::Progress> &progress)
    {
        // Each request replaces the one before, so `cancel` reaches the newest. The change of a
        // move may take several requests, and each then counts its share from the start again.
        current = progress;
        shownPercent = -1;
        progressTimer = Clock::shared()->repeating(std::chrono::milliseconds(500), [weak = weak_from_this()] {
            if (const auto self = weak.lock(); self && self->current) {
                // The conversion cuts off the fraction: a share of 0.996 shows as 99, and 100
                // appears only when the request is complete.
                const int percent = int(self->current->fractionCompleted() * 100);
                if (percent != self->shownPercent) {
                    self->shownPercent = percent;
                    self->err(QStringLiteral("progress\t%1%").arg(percent));
                }
            }
        });
    }

    // Ctrl-C: the request in flight is cancelled and answers; without one the program ends (a
    // service, which has none, as asked to).
    void cancel()
    {
        // Cancelling does not finish the program here. The request answers with a cancellation
        // error, and `failChange` turns that into the status, so the callback still gets to run
        // first.
        if (current)
            current->cancel();
        else
            finish(service ? 0 : 130);
    }

    // An error of a change: cancelled ends with 130, as an interrupted program does.
    void failChange(const QString &what, const Error &error)
    {
        err(QStringLiteral("%1: %2").arg(what, common::describeFailure(error)));
        // 130 is 128 plus 2, the number of SIGINT, which is how a shell reports a program that was
        // interrupted.
        finish(FileProviderError::isCancellation(error) ? 130 : 1);
    }

    // Asks for an item and every folder above it, as the system knows its items from having
    // been handed them, and goes on with the item.
    void learn(const ItemIdentifier &target, std::function<void(State &, const ItemPtr &)> next)
    {
        // Begins the walk with the target as the current item and with nothing found yet.
        learnLine(target, target, 0, std::move(next), nullptr);
    }

    // Goes up as `resolve` does, one request for each level, but hands on the item itself where
    // `resolve` lists it. `found` carries the target's item past the requests for its parents.
    void learnLine(const ItemIdentifier &target, const ItemIdentifier &current, int depth,
                   std::function<void(State &, const ItemPtr &)> next, ItemPtr found)
    {
        if (depth > 256) {
            err(QStringLiteral("%1 lies too deep.").arg(target.rawValue()));
            finish(1);
            return;
        }
        host->item(current, [weak = weak_from_this(), target, depth, next, found](const ItemPtr &item, const std::optional<Error> &error) {
            later(weak, [target, depth, next, found, item, error](State &self) {
                if (error || !item) {
                    self.fail(QStringLiteral("Cannot find %1").arg(FerrowItemIdentifier(target).id()),
                              error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                    return;
                }
                // `found` is null on the first step only, where the item answered is the target.
                // For F in B in A in the root the requests are F, B and A, and `next` gets F.
                const ItemPtr wanted = found ? found : item;
                const ItemIdentifier parent = item->parentItemIdentifier();
                if (parent == ItemIdentifier::rootContainer() || parent == item->itemIdentifier())
                    next(self, wanted);
                else
                    self.learnLine(target, parent, depth + 1, next, wanted);
            });
        });
    }

    void get()
    {
        // Relies on the parsed command having the item's id as its first operand; the local path
        // after it may be missing.
        const ItemIdentifier identifier = systemIdentifier(command.operands.at(0));
        learn(identifier, [](State &self, const ItemPtr &item) {
            if (item->contentType().isFolder()) {
                self.err(QStringLiteral("%1 is a folder.").arg(FerrowItemIdentifier(item->itemIdentifier()).id()));
                self.finish(1);
                return;
            }
            // Into a folder under the item's name (another if that one is taken), or under the
            // name given, which must be free: nothing of the user's is replaced.
            const QString target = self.command.operands.value(1, QStringLiteral("."));
            QString folder;
            QString name;
            // Also true for a link to a folder. It decides how a taken name is treated: in a
            // folder the file gets a stamped name, while a name that the user spelled out is
            // refused.
            const bool intoFolder = QFileInfo(target).isDir();
            if (intoFolder) {
                // The item's name comes from the service and may hold characters that a local file
                // name cannot have.
                const auto local = localName(item->filename());
                if (!local) {
                    self.err(QStringLiteral("\u201c%1\u201d names no file here: give a local path.").arg(printable(item->filename())));
                    self.finish(1);
                    return;
                }
                folder = target;
                name = *local;
            } else {
                // Splits the target into folder and name: "out/report.pdf" gives the absolute path
                // of "out" and the name "report.pdf".
                const QFileInfo given(target);
                folder = given.absolutePath();
                name = given.fileName();
                // `exists` follows links and is false for a link that leads nowhere, so links are
                // asked about separately. The check comes before the download to save a useless
                // transfer; the move refuses a name that is taken in the meantime.
                if (given.exists() || given.isSymLink()) {
                    self.err(QStringLiteral("Cannot write %1: it exists, and is not replaced.").arg(target));
                    self.finish(1);
                    return;
                }
            }
            self.follow(self.host->extension()->fetchContents(
                item->itemIdentifier(), std::nullopt, {},
                [weak = self.weak_from_this(), folder, name, intoFolder](const std::optional<QString> &path, const ItemPtr &fetched, const std::optional<Error> &error) {
                    later(weak, [folder, name, intoFolder, path, fetched, error](State &self) {
                        // All three are needed below: the path to move, the item to print and the
                        // absence of an error.
                        if (error || !path || !fetched) {
                            self.failChange(QStringLiteral("Cannot download"), error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                            return;
                        }
                        // The file is ours now: it leaves the domain's temporary folder either way.
                        const auto stored = moveInto(*path, folder, name, intoFolder);
                        if (!stored) {
                            // Clears away the download when it is still where the extension put
                            // it, as after a first move that failed.
                            QFile::remove(*path);
                            self.err(QStringLiteral("Cannot write %1: %2").arg(printable(QDir(folder).filePath(name)), printable(stored.error().localizedDescription())));
                            self.finish(1);
                            return;
                        }
                        // Built from the name that `moveInto` answered, which can be a stamped one
                        // and differ from `name`.
                        const QString target = QDir(folder).filePath(*stored);
                        self.out(QStringLiteral("fetched\t%1\t%2").arg(describeItem(*fetched), printable(QFileInfo(target).absoluteFilePath())));
                        self.finish(0);
                    });
                }));
        });
    }

    // Runs a creation or modification and prints what it answers.
    fileprovider::ReplicatedExtension::ItemChangeCompletion changeCompletion(const QString &what, const QString &verb)
    {
        // `what` opens the message of a failure and `verb` is the first column of a success. An
        // answer without an item counts as a failure even when it brings no error.
        return [weak = weak_from_this(), what, verb](const ItemPtr &item, fileprovider::ItemFields pending, bool, const std::optional<Error> &error) {
            later(weak, [what, verb, item, pending, error](State &self) {
                if (error || !item) {
                    self.failChange(what, error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                    return;
                }
                self.out(verb + QLatin1Char('\t') + describeItem(*item));
                self.finish(0);
            });
        };
    }

    void put()
    {
        const QFileInfo local(command.operands.at(0));
        // Looked at before the first request, so a wrong path or a folder ends the command without
        // asking the domain for anything.
        if (!local.isFile()) {
            err(QStringLiteral("%1 is no file.").arg(command.operands.at(0)));
            finish(1);
            return;
        }
        // The target folder is learned with all the folders above it before the upload starts, and
        // the item is made under the identifier the domain answered with.
        learn(systemIdentifier(command.operands.at(1)), [local](State &self, const ItemPtr &folder) {
            // The template describes the file to be: its parent, the local file's own name and its
            // modification time, turned into UTC. The content type is the general one, not one
            // derived from the name.
            const auto itemTemplate = std::make_shared<fileprovider::ItemTemplate>(ItemIdentifier(QString()), folder->itemIdentifier(), local.fileName(),
                                                                    fileprovider::ContentType::item(), local.lastModified().toUTC());
            self.follow(self.host->extension()->createItem(itemTemplate, fileprovider::ItemField::Contents, local.absoluteFilePath(), {}, {},
                                                           self.changeCompletion(QStringLiteral("Cannot upload"), QStringLiteral("created"))));
        });
    }

    void makeFolder()
    {
        learn(systemIdentifier(command.operands.at(0)), [](State &self, const ItemPtr &folder) {
            const auto itemTemplate = std::make_shared<fileprovider::ItemTemplate>(ItemIdentifier(QString()), folder->itemIdentifier(),
                                                                    self.command.operands.at(1), fileprovider::ContentType::folder());
            // A folder has no contents, so unlike an upload this passes no field and no local
            // path.
            self.follow(self.host->extension()->createItem(itemTemplate, {}, std::nullopt, {}, {},
                                                           self.changeCompletion(QStringLiteral("Cannot make the folder"), QStringLiteral("created"))));
        });
    }

    // A move and a rename in one change; the extension sends one at a time and names what is
    // still to be sent, as the system would call it again.
    void move()
    {
        learn(systemIdentifier(command.operands.at(0)), [](State &self, const ItemPtr &item) {
            const ItemIdentifier parent = systemIdentifier(self.command.operands.at(1));
            // Without a third operand the item keeps its name, which makes the change a pure move.
            const QString name = self.command.operands.value(2, item->filename());
            // Only what really differs is marked. An item that is already in the folder under that
            // name leaves this empty, and `modify` then prints it without sending a request.
            fileprovider::ItemFields fields;
            if (parent != item->parentItemIdentifier())
                fields |= fileprovider::ItemField::ParentItemIdentifier;
            if (name != item->filename())
                fields |= fileprovider::ItemField::Filename;
            // Holds the wanted end state in full, whatever the fields say. `modify` can therefore
            // send it again for the fields still pending, without building a new one.
            const auto changed = std::make_shared<fileprovider::ItemTemplate>(item->itemIdentifier(), parent, name, item->contentType(),
                                                               item->contentModificationDate());
            self.modify(changed, fields, 0);
        });
    }

    void modify(const ItemPtr &changed, fileprovider::ItemFields fields, int round)
    {
        if (!fields || round > 3) {
            out(QStringLiteral("moved\t") + describeItem(*changed));
            finish(0);
            return;
        }
        follow(host->extension()->modifyItem(
            changed, changed->itemVersion(), fields, std::nullopt, {}, {},
            [weak = weak_from_this(), changed, round](const ItemPtr &item, fileprovider::ItemFields pending, bool, const std::optional<Error> &error) {
                later(weak, [changed, round, item, pending, error](State &self) {
                    if (error || !item) {
                        self.failChange(QStringLiteral("Cannot move"), error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                        return;
                    }
                    // Nothing is left to send, so the item printed is the one the extension
                    // answered, not the template.
                    if (!pending) {
                        self.out(QStringLiteral("moved\t") + describeItem(*item));
                        self.finish(0);
                        return;
                    }
                    // For a move with a new name, round 0 passes both fields; if the answer names
                    // the file name as pending, round 1 passes only that one.
                    self.modify(changed, pending, round + 1);
                });
            }));
    }

    void remove()
    {
        const ItemIdentifier identifier = systemIdentifier(command.operands.at(0));
        // Goes by the id alone, without learning the folders above the item first.
        follow(host->extension()->deleteItem(identifier, {}, {}, {}, [weak = weak_from_this(), identifier](const std::optional<Error> &error) {
            later(weak, [identifier, error](State &self) {
                if (error) {
                    self.failChange(QStringLiteral("Cannot delete %1").arg(FerrowItemIdentifier(identifier).id()), *error);
                    return;
                }
                // The answer to a deletion brings no item, so the line has only the id that was
                // asked for.
                self.out(QStringLiteral("trashed\t%1").arg(FerrowItemIdentifier(identifier).id()));
                self.finish(0);
            });
        }));
    }
};

// Only stores its arguments; nothing runs before `start`. The state is made as a shared object,
// which its weak pointers need.
ProviderProgram::ProviderProgram(ProviderCommand command, fileprovider::ExtensionFactory factory, Output output)
    : m_state(std::make_shared<State>())
{
    m_state->command = std::move(command);
    m_state->factory = std::move(factory);
    m_state->output = std::move(output);
}

// Takes the program down without a status: `finished` is not called from here. The watch timer
// goes first, so that no poll begins on a host about to be invalidated. Answers still under way
// find their weak pointer empty once the state is released.
ProviderProgram::~ProviderProgram()
{
    m_state->watchTimer.reset();
    m_state->service.reset();
    if (m_state->host)
        m_state->host->invalidate();
}

void ProviderProgram::cancel()
{
    m_state->cancel();
}

void ProviderProgram::start(std::function<void(int)> finished)
{
    // Stored before the run, because some commands finish before `run` returns and would otherwise
    // have no callback to report to.
    m_state->finished = std::move(finished);
    m_state->run();
}

// Two columns, the raw bytes in hexadecimal and the time they stand for. `parseAnchor` takes
// either column, but not both together.
QString ProviderProgram::describeAnchor(const SyncAnchor &anchor)
{
    return QString::fromLatin1(anchor.toHex()) + QLatin1Char('\t') + common::ISO8601String(ItemEnumerator::anchorDate(anchor));
}

// Reads an anchor given by the user. Exactly 16 hexadecimal digits, in either case, give its 8
// bytes directly; any other text is tried as an ISO 8601 time and turned into an anchor. Text that
// is neither gives nullopt, which the caller reports.
std::optional<SyncAnchor> ProviderProgram::parseAnchor(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{16}$"));
    if (hex.match(text).hasMatch())
        return QByteArray::fromHex(text.toLatin1());
    if (const auto date = common::dateFromISO8601(text))
        return ItemEnumerator::anchor(*date);
    return std::nullopt;
}

// One line for one item: id, kind, size and name, with the decorations as a fifth column when
// there are any. A file of 1024 bytes reads "42", "file", "1024", "notes.txt", and an unknown size
// is "-". Texts that come from the service pass through `printable`, so a tab or line break within
// a name cannot shift the columns.
QString ProviderProgram::describeItem(const fileprovider::Item &item)
{
    const bool folder = item.contentType().isFolder();
    QString line = QStringLiteral("%1\t%2\t%3\t%4")
                       .arg(printable(FerrowItemIdentifier(item.itemIdentifier()).id()), folder ? QStringLiteral("folder") : QStringLiteral("file"),
                            item.documentSize() ? QString::number(*item.documentSize()) : QStringLiteral("-"), printable(item.filename()));
    const QStringList decorations = item.decorations();
    if (!decorations.isEmpty())
        line += QLatin1Char('\t') + printable(decorations.join(QLatin1Char(',')));
    return line;
}

QString ProviderProgram::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each `continue` goes on with the next character of the loop, so a character escaped here
        // does not reach the general check below.
        switch (u) {
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        default: break;
        }
        // Controls, and marks that reorder or break what follows on the line.
        if (!isControlOrBidi(c))
            out += c;
        else if (u <= 0xff)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace ferrow::provider
