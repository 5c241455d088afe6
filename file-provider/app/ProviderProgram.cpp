#include "ProviderProgram.h"

#include "app/DomainRegistration.h"
#include "app/ProviderService.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/FerrowBackend.h"
#include "common/SharedContainer.h"
#include "common/WebConnection.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/ItemEnumerator.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Clock.h"
#include "core/Dispatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>

namespace ferrow::provider {

using fileprovider::DomainHost;
using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::SyncAnchor;

struct ProviderProgram::State : std::enable_shared_from_this<State>
{
    ProviderCommand command;
    fileprovider::ExtensionFactory factory;
    Output output;
    std::function<void(int)> finished;
    std::shared_ptr<DomainHost> host;
    std::unique_ptr<ProviderService> service;
    std::unique_ptr<Timer> watchTimer;
    SyncAnchor watchAnchor;
    bool watchBusy = false;

    fileprovider::Domain domain() const { return {command.domain, command.domain}; }

    void out(const QString &line) { output.out(line); }
    void err(const QString &line) { output.err(line); }

    void finish(int status)
    {
        service.reset();
        if (host) {
            host->invalidate();
            host.reset();
        }
        if (auto done = std::exchange(finished, nullptr))
            done(status);
    }

    // Runs `fn` on the main thread while the program is still there. Callbacks of the
    // extension's threads hold the state weakly and come here: it is let go on the main thread.
    static void later(const std::weak_ptr<State> &weak, std::function<void(State &)> fn)
    {
        dispatchMain([weak, fn = std::move(fn)] {
            if (const auto self = weak.lock())
                fn(*self);
        });
    }

    void fail(const QString &what, const Error &error)
    {
        err(QStringLiteral("%1: %2").arg(what, FileProviderError::describe(error)));
        finish(1);
    }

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

    void run()
    {
        switch (command.kind) {
        case ProviderCommand::Kind::Register:
            registerDomain();
            return;
        case ProviderCommand::Kind::Serve:
            serve();
            return;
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
            findItem(ItemIdentifier::rootContainer(), command.target->split(QLatin1Char('/'), Qt::SkipEmptyParts),
                     [](State &self, const ItemIdentifier &item) { self.performAction(item); });
            return;
        default:
            return;
        }
    }

    // The sync application's part: the signed-in user into the shared container, the domain
    // into the registry.
    void registerDomain()
    {
        provider::registerDomain(domain(), [weak = weak_from_this()](const fileprovider::Result<common::KVTUser> &user) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!user) {
                if (user.error().domain() == common::CommonError::Domain && user.error().code() == common::CommonError::InvalidValue)
                    self->err(QStringLiteral("Cannot register %1: the environment has no address.").arg(self->command.domain));
                else
                    self->err(QStringLiteral("Cannot register %1: %2").arg(self->command.domain, FileProviderError::describe(user.error())));
                if (common::RailsError::status(user.error()) == 401)
                    self->err(QStringLiteral("Sign in to %1 with FerrowOSX first.").arg(self->command.domain));
                self->finish(1);
                return;
            }
            self->out(QStringLiteral("registered\t%1\t%2").arg(self->command.domain, user->login));
            self->finish(0);
        });
    }

    void list()
    {
        if (!command.target || *command.target == QLatin1String("0")) {
            listContainer(ItemIdentifier::rootContainer());
        } else if (command.target->startsWith(QLatin1Char('/'))) {
            walk(ItemIdentifier::rootContainer(), command.target->split(QLatin1Char('/'), Qt::SkipEmptyParts));
        } else {
            const ItemIdentifier target = FerrowItemIdentifier(std::optional<QString>(*command.target)).systemIdentifier();
            resolve(target, target, 0);
        }
    }

    // Learns the line from an item up to the root, as the system knows its items from having
    // listed their folders, then lists the item.
    void resolve(const ItemIdentifier &target, const ItemIdentifier &current, int depth)
    {
        if (depth > 256) {
            err(QStringLiteral("%1 lies too deep.").arg(target.rawValue()));
            finish(1);
            return;
        }
        host->item(current, [weak = weak_from_this(), target, depth](const ItemPtr &item, const std::optional<Error> &error) {
            later(weak, [target, depth, item, error](State &self) {
                if (error || !item) {
                    self.fail(QStringLiteral("Cannot find %1").arg(target.rawValue()),
                              error.value_or(FileProviderError::error(FileProviderError::NoSuchItem)));
                    return;
                }
                const ItemIdentifier parent = item->parentItemIdentifier();
                if (parent == ItemIdentifier::rootContainer() || parent == item->itemIdentifier())
                    self.listContainer(target);
                else
                    self.resolve(target, parent, depth + 1);
            });
        });
    }

    void walk(const ItemIdentifier &folder, QStringList names)
    {
        if (names.isEmpty()) {
            listContainer(folder);
            return;
        }
        host->list(folder, command.pageSize, [weak = weak_from_this(), names](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            later(weak, [names, items, error](State &self) {
                if (error) {
                    self.fail(QStringLiteral("Cannot list"), *error);
                    return;
                }
                QStringList rest = names;
                const QString name = rest.takeFirst();
                for (const ItemPtr &item : items) {
                    if (item->filename() == name && item->contentType().isFolder()) {
                        self.walk(item->itemIdentifier(), rest);
                        return;
                    }
                }
                self.err(QStringLiteral("No folder \u201c%1\u201d there.").arg(name));
                self.finish(1);
            });
        });
    }

    // The item at a path of names below `folder`, folders and files alike.
    void findItem(const ItemIdentifier &folder, QStringList names, std::function<void(State &, const ItemIdentifier &)> found)
    {
        if (names.isEmpty()) {
            found(*this, folder);
            return;
        }
        host->list(folder, command.pageSize, [weak = weak_from_this(), names, found](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            later(weak, [names, found, items, error](State &self) {
                if (error) {
                    self.fail(QStringLiteral("Cannot list"), *error);
                    return;
                }
                QStringList rest = names;
                const QString name = rest.takeFirst();
                for (const ItemPtr &item : items) {
                    if (item->filename() == name && (rest.isEmpty() || item->contentType().isFolder())) {
                        self.findItem(item->itemIdentifier(), rest, found);
                        return;
                    }
                }
                self.err(QStringLiteral("No item \u201c%1\u201d there.").arg(name));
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
        call << command.action << QStringList{FerrowItemIdentifier(item).id()};
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30'000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            err(QStringLiteral("Cannot perform the action: %1 (is \u201cFerrowFileProvider serve\u201d running?)").arg(reply.errorMessage()));
            finish(1);
            return;
        }
        finish(0);
    }

    void serve()
    {
        service = std::make_unique<ProviderService>(QDBusConnection::sessionBus(), factory);
        QString reason;
        if (!service->start(&reason)) {
            service.reset();
            err(QStringLiteral("Cannot serve: %1").arg(reason));
            finish(1);
            return;
        }
        out(QStringLiteral("serving\t%1").arg(ProviderService::ServiceName));
    }

    void listContainer(const ItemIdentifier &container)
    {
        host->list(container, command.pageSize, [weak = weak_from_this()](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            later(weak, [items, error](State &self) {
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
        for (const ItemIdentifier &identifier : changes.deleted)
            out(QStringLiteral("deleted\t%1").arg(identifier.rawValue()));
        for (const ItemPtr &item : changes.updated)
            out(QStringLiteral("updated\t") + describeItem(*item));
    }

    void changes()
    {
        if (!command.since) {
            withCurrentAnchor([](State &self, const SyncAnchor &anchor) { self.changesSince(anchor); });
            return;
        }
        const auto anchor = parseAnchor(*command.since);
        if (!anchor) {
            err(QStringLiteral("\u201c%1\u201d is no anchor: give 16 hexadecimal digits or an ISO 8601 time.").arg(*command.since));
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
                self.out(QStringLiteral("anchor\t") + describeAnchor(changes.anchor));
                self.finish(0);
            });
        });
    }

    void watch()
    {
        withCurrentAnchor([](State &self, const SyncAnchor &anchor) {
            self.watchAnchor = anchor;
            self.out(QStringLiteral("watching\t%1\t%2").arg(self.command.domain, describeAnchor(anchor)));
            self.watchTimer = Clock::shared()->repeating(std::chrono::seconds(self.command.intervalSeconds),
                                                         [weak = self.weak_from_this()] {
                                                             if (const auto state = weak.lock())
                                                                 state->poll();
                                                         });
        });
    }

    void poll()
    {
        if (watchBusy || !host)
            return;
        watchBusy = true;
        host->changes(ItemIdentifier::workingSet(), watchAnchor, [weak = weak_from_this()](const DomainHost::Changes &changes, const std::optional<Error> &error) {
            later(weak, [changes, error](State &self) {
                self.watchBusy = false;
                if (error) {
                    self.err(QStringLiteral("Cannot read the changes: %1").arg(FileProviderError::describe(*error)));
                    return;
                }
                if (changes.anchor != self.watchAnchor) {
                    self.printChanges(changes);
                    self.out(QStringLiteral("anchor\t") + describeAnchor(changes.anchor));
                    self.watchAnchor = changes.anchor;
                }
            });
        });
    }
};

ProviderProgram::ProviderProgram(ProviderCommand command, fileprovider::ExtensionFactory factory, Output output)
    : m_state(std::make_shared<State>())
{
    m_state->command = std::move(command);
    m_state->factory = std::move(factory);
    m_state->output = std::move(output);
}

ProviderProgram::~ProviderProgram()
{
    m_state->watchTimer.reset();
    m_state->service.reset();
    if (m_state->host)
        m_state->host->invalidate();
}

void ProviderProgram::start(std::function<void(int)> finished)
{
    m_state->finished = std::move(finished);
    m_state->run();
}

QString ProviderProgram::describeAnchor(const SyncAnchor &anchor)
{
    return QString::fromLatin1(anchor.toHex()) + QLatin1Char('\t') + common::ISO8601String(ItemEnumerator::anchorDate(anchor));
}

std::optional<SyncAnchor> ProviderProgram::parseAnchor(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{16}$"));
    if (hex.match(text).hasMatch())
        return QByteArray::fromHex(text.toLatin1());
    if (const auto date = common::dateFromISO8601(text))
        return ItemEnumerator::anchor(*date);
    return std::nullopt;
}

QString ProviderProgram::describeItem(const fileprovider::Item &item)
{
    const bool folder = item.contentType().isFolder();
    QString line = QStringLiteral("%1\t%2\t%3\t%4")
                       .arg(FerrowItemIdentifier(item.itemIdentifier()).id(), folder ? QStringLiteral("folder") : QStringLiteral("file"),
                            item.documentSize() ? QString::number(*item.documentSize()) : QStringLiteral("-"), item.filename());
    const QStringList decorations = item.decorations();
    if (!decorations.isEmpty())
        line += QLatin1Char('\t') + decorations.join(QLatin1Char(','));
    return line;
}

} // namespace ferrow::provider
