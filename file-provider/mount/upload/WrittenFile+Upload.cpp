#include "WrittenFile.h"

// The upload of a written file: the look at the service before it, the request, and its answer.

#include "common/CommonError.h"
#include "extension/Extension.h"
#include "extension/FerrowItem.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/MultipartUpload.h"
#include "fileprovider/Task.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::Progress;

namespace {

// What a write answers when the mount stopped before its file was stored: EIO.
Error stoppedError()
{
    return fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)
        .withUserInfo(Error::UnderlyingErrorKey,
                      QVariant::fromValue(Error(QStringLiteral("FerrowFileProvider.Mount"), 1,
                                                {{Error::LocalizedDescriptionKey, QStringLiteral("The mount was stopped before the file was stored.")}})));
}

} // namespace

void WrittenFile::upload(Done done)
{
    std::unique_lock lock(m_mutex);
    // The removal of an item made while the service could not be asked goes before the uploads
    // into its folder that follow it: a new file may take the removed item's name, and would
    // otherwise meet it there and go beside it under another name. (A close that waits for its
    // own upload is not held while the service is out: its upload fails at once, as before.)
    const bool held = !abandoned() && (waitsInStore() || !m_state->offline());
    const ItemIdentifier folder = !held ? ItemIdentifier() : m_item ? m_item->parentItemIdentifier() : m_parent;
    if (!folder.isEmpty()) {
        lock.unlock();
        const bool waits = m_state->removals.after(folder, [self = shared_from_this(), done]() mutable {
            fileprovider::Task::run([self, done = std::move(done)]() mutable { self->upload(std::move(done)); });
        });
        if (waits)
            return;
        lock.lock();
    }
    if (abandoned()) {
        // Nothing of a removed file is stored, and a refused one told its failure.
        const std::optional<Error> failure = m_fate == Fate::removed ? std::nullopt : activeOrNone().failure;
        lock.unlock();
        done(failure);
        return;
    }
    // A failed write spoilt what is being written; a closed version of the file that waits goes
    // up all the same, as it was closed (send() takes it while no close of the new bytes waits).
    if (m_writeError != 0 && (activeOrNone().closedPath.isEmpty() || m_closing > 0)) {
        const int error = m_writeError;
        lock.unlock();
        done(writeFailedError(error));
        return;
    }
    if (!uploading() && m_sent == m_generation) {
        lock.unlock();
        done(std::nullopt);
        return;
    }
    if (!uploading() && m_state->stopping) {
        // The mount is going away: nothing new starts, and close() says the file was not stored.
        lock.unlock();
        done(stoppedError());
        return;
    }
    active().waiting.push_back(std::move(done));
    if (uploading())
        return; // the next upload starts when this one ends
    start(lock);
}

void WrittenFile::cancelUpload()
{
    std::shared_ptr<Progress> progress;
    std::optional<quint64> waited;
    {
        std::lock_guard lock(m_mutex);
        progress = activeOrNone().progress;
        if (m_stage == Stage::waitingForHash) {
            // No request was made: the upload ends here (finished() below), and the hash that
            // catches up sends nothing.
            moveTo(Stage::finishing);
            waited = m_generation;
        } else if (!progress && uploading()) {
            active().cancelAsked = true;
        }
    }
    if (progress)
        progress->cancel();
    // An upload still waiting for its digests ends as a cancelled one would.
    if (waited)
        finished(*waited, nullptr, fileprovider::FileProviderError::cocoa(fileprovider::FileProviderError::UserCancelled));
}

bool uploadsInFlight(FuseMount::State &state)
{
    const std::vector<std::shared_ptr<WrittenFile>> files = state.written.open();
    return std::any_of(files.begin(), files.end(), [](const auto &file) { return file->isUploading(); });
}

void cancelUploads(FuseMount::State &state)
{
    const std::vector<std::shared_ptr<WrittenFile>> files = state.written.open();
    for (const auto &file : files)
        file->cancelUpload();
}

void WrittenFile::start(RequestLock &lock)
{
    active().cancelAsked = false;
    m_state->begin();
    if (m_state->uploadNotices) {
        struct stat scratch;
        const qint64 size = ::fstat(m_fd, &scratch) == 0 ? qint64(scratch.st_size) : 0;
        // Sent again with what changed meanwhile: to the user, the same upload goes on.
        if (activeOrNone().notice)
            activeOrNone().notice->startOver(size);
        else
            active().notice = m_state->uploadNotices->begin(currentName(), size, [weak = weak_from_this()] {
                // The notice's Cancel: as if the waiting close were interrupted.
                if (const auto file = weak.lock())
                    file->cancelFromTask();
            }, folderOf(m_item ? m_item->parentItemIdentifier() : m_parent));
    }
    // Contents that waited go to their item only while it holds what the change started from.
    if (waitsInStore() && m_item && m_baseVersion.startsWith(QLatin1Char('v'))) {
        moveTo(Stage::checking);
        checkBase(lock);
        return;
    }
    if (waitsInStore() && !m_item && activeOrNone().lookFirst && activeOrNone().creationSent) {
        moveTo(Stage::checking);
        lookForEarlierCopy(lock);
        return;
    }
    proceed(lock);
}

void WrittenFile::lookForEarlierCopy(RequestLock &lock)
{
    const SentCreation sent = *activeOrNone().creationSent;
    const bool closed = sendsClosed();
    const quint64 generation = closed ? activeOrNone().closedGeneration : m_generation;
    const QString path = closed ? activeOrNone().closedPath : contentsPath();
    lock.unlock();
    const auto extension = std::dynamic_pointer_cast<Extension>(m_state->host->extension());
    if (!extension) {
        lock.lock();
        active().lookFirst = false;
        proceed(lock);
        return;
    }
    // Sent as it is when the service does not hold it (nor the folder it went to); tried again
    // later, as after an upload that failed in a way that may pass, when that is not known.
    const auto notThere = [](const std::shared_ptr<WrittenFile> &self) {
        std::unique_lock lock(self->m_mutex);
        self->active().lookFirst = false;
        self->proceed(lock);
    };
    const auto unknown = [](const std::shared_ptr<WrittenFile> &self, quint64 generation, const std::optional<Error> &error) {
        TLOG_WARN(QStringLiteral("whether the service holds %1 already is not known: %2")
                      .arg(self->shownName(), error ? common::describeFailure(*error) : QStringLiteral("no item")));
        self->finished(generation, nullptr, fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
    };
    // Once what a killed run left under a placeholder has its name (the extension's start sees
    // to that): the two would name one file both.
    const auto look = [self = shared_from_this(), extension, sent, generation, path, notThere, unknown] {
        const QString folder = FerrowItemIdentifier(sent.parent).id();
        const auto files = self->m_state->earlierCopyListings.filesOf(folder, [&extension, &folder] {
            return MultipartUpload::folderFiles(extension->connection(), folder);
        });
        const auto found = files ? MultipartUpload::earlierCopy(extension->connection(), folder, sent.name, sent.size, sent.sha1, **files)
                                 : fileprovider::Result<std::optional<common::KVTItem>>(files.error());
        if (!found && errnoForError(found.error()) == ENOENT) {
            notThere(self);
            return;
        }
        if (!found) {
            unknown(self, generation, found.error());
            return;
        }
        if (!*found) {
            notThere(self);
            return;
        }
        const common::NameClash clash = (*found)->nameClash;
        self->m_state->host->item(ItemIdentifier((*found)->identifier),
                                  [self, generation, path, clash, notThere, unknown](const ItemPtr &item, const std::optional<Error> &error) {
            if (!item && error && errnoForError(*error) == ENOENT) {
                notThere(self);
                return;
            }
            if (!item) {
                unknown(self, generation, error);
                return;
            }
            ItemPtr told = item;
            const auto made = std::dynamic_pointer_cast<const FerrowItem>(item);
            if (made && clash != common::NameClash::none) {
                common::Entry entry = made->entry();
                entry.nameClash = clash;
                told = FerrowItem::make(std::move(entry));
            }
            fileprovider::Task::run([self, generation, path, told] { self->foundEarlierCopy(generation, path, told); });
        });
    };
    extension->afterLeftOvers([look] { fileprovider::Task::run(look); });
}

void WrittenFile::foundEarlierCopy(quint64 generation, const QString &path, const ItemPtr &item)
{
    std::unique_lock lock(m_mutex);
    active().lookFirst = false;
    const SentCreation sent = activeOrNone().creationSent.value_or(SentCreation{});
    const QString sha1 = sha1Of(lock, path, generation);
    const bool same = stillHolds(sendsClosed(), path, generation);
    if (same && !sha1.isEmpty() && sha1 == sent.sha1) {
        // What waits is what went: the service has it, and nothing goes again. Where the file
        // went since (a move, a rename) the item follows, as after any creation.
        TLOG_INFO(QStringLiteral("%1 was stored by a run before, which ended before it heard so").arg(currentName()));
        active().sentPath = path;
        active().sentParent = sent.parent;
        active().sentName = sent.name;
        lock.unlock();
        finished(generation, item, std::nullopt);
        return;
    }
    // Written anew since that went: the new contents go to the item it made.
    TLOG_INFO(QStringLiteral("%1 was made by a run before; its newer contents go to it").arg(currentName()));
    active().creationSent.reset();
    m_item = item;
    m_baseVersion = MountRecord::versionOf(item);
    if (m_journaled && m_journaledAt == m_generation)
        journal(false);
    if (!activeOrNone().closedPath.isEmpty())
        putEntry(activeOrNone().closedPath, false);
    proceed(lock);
}

void WrittenFile::proceed(RequestLock &lock)
{
    if (m_hashing) {
        moveTo(Stage::waitingForHash); // hashWritten() sends once it caught up
        return;
    }
    send(lock);
}

void WrittenFile::checkBase(RequestLock &lock)
{
    const ItemPtr item = m_item;
    const QString base = m_baseVersion;
    const QString entry = !activeOrNone().closedPath.isEmpty() ? QFileInfo(activeOrNone().closedPath).fileName() : m_file;
    lock.unlock();
    const QString asked = credentialOf(*m_state);
    m_state->host->item(item->itemIdentifier(), [self = shared_from_this(), item, base, entry, asked](const ItemPtr &current, const std::optional<Error> &error) {
        // Not found by another account signing in: the upload meets that too, and waits.
        const bool gone = error && errnoForError(*error) == ENOENT && !signedInElsewhere(self->m_state, entry, asked);
        const QString now = current ? MountRecord::versionOf(current) : QString();
        const bool other = current && now.startsWith(QLatin1Char('v')) && now != base;
        if (other) {
            // Maybe these very contents, stored by a run that ended before it heard so.
            fileprovider::Task::run([self, item, current] { self->checkHeldAlready(item, current); });
            return;
        }
        std::unique_lock lock(self->m_mutex);
        if (gone && self->m_item == item)
            self->goBeside(item, true);
        self->proceed(lock);
    });
}

void WrittenFile::checkHeldAlready(const ItemPtr &item, const ItemPtr &current)
{
    std::unique_lock lock(m_mutex);
    const bool closed = sendsClosed();
    const quint64 generation = closed ? activeOrNone().closedGeneration : m_generation;
    const QString path = closed ? activeOrNone().closedPath : contentsPath();
    struct stat contents;
    const auto size = current->documentSize();
    bool held = false;
    if (size && ::stat(QFile::encodeName(path).constData(), &contents) == 0 && contents.st_size == *size) {
        const QString sha1 = sha1Of(lock, path, generation);
        const auto extension = std::dynamic_pointer_cast<Extension>(m_state->host->extension());
        if (!sha1.isEmpty() && extension) {
            lock.unlock();
            const fileprovider::Result<QString> stored = MultipartUpload::storedSha1(extension->connection(), FerrowItemIdentifier(current->itemIdentifier()).id());
            if (!stored && errnoForError(stored.error()) != ENOENT) {
                // Not known whether these are the item's contents: tried again later, never put
                // beside them on a guess.
                TLOG_WARN(QStringLiteral("whether %1 holds these contents already is not known: %2")
                              .arg(current->filename(), common::describeFailure(stored.error())));
                finished(generation, nullptr, fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
                return;
            }
            lock.lock();
            held = stored && stored->compare(sha1, Qt::CaseInsensitive) == 0 && m_item == item
                && stillHolds(closed, path, generation);
        }
    }
    if (held) {
        TLOG_INFO(QStringLiteral("%1 holds these contents already: a run before stored them, and ended before it heard so").arg(current->filename()));
        active().sentPath = path;
        lock.unlock();
        finished(generation, current, std::nullopt);
        return;
    }
    if (m_item == item)
        goBeside(current, false);
    proceed(lock);
}

void WrittenFile::goBeside(ItemPtr where, bool gone)
{
    // Another client stored other contents on the item (or removed it) since the change started:
    // they stay, and the file goes beside them as a new one into the item's folder, under a free
    // name when theirs is taken.
    TLOG_WARN(QStringLiteral("%1 %2 since it was changed here: the change is stored as a new file beside it")
                  .arg(where->filename(), gone ? QStringLiteral("is gone") : QStringLiteral("has other contents")));
    active().replaced = m_item;
    active().replacedGone = gone;
    m_item = nullptr;
    m_parent = where->parentItemIdentifier();
    m_name = where->filename();
    m_baseVersion.clear();
    if (m_journaled)
        journal(false);
    else if (!activeOrNone().closedPath.isEmpty())
        putEntry(activeOrNone().closedPath, false);
}

UploadNotices::Folder WrittenFile::folderOf(const ItemIdentifier &parent)
{
    // The file's folder when the notice's Open is pressed: where the file is then, while it is
    // written, else where it was when its upload began.
    return [weakState = std::weak_ptr(m_state), weak = weak_from_this(), parent]() -> std::optional<QString> {
        const auto state = weakState.lock();
        if (!state)
            return std::nullopt;
        ItemIdentifier folder = parent;
        if (const auto file = weak.lock()) {
            std::lock_guard lock(file->m_mutex);
            folder = file->m_item ? file->m_item->parentItemIdentifier() : file->m_parent;
        }
        fuse_ino_t ino = 0;
        {
            std::lock_guard lock(state->nodes.mutex);
            ino = state->nodes.inodes.value(folder, 0);
        }
        return ino != 0 ? state->nodes.pathOf(ino, state->folder) : std::nullopt;
    };
}

void WrittenFile::send(RequestLock &lock)
{
    moveTo(Stage::sending);
    if (waitsInStore()) {
        // Who is signed in is read from the shared defaults, not under the file's lock, which
        // requests take; what follows reads the file's state afresh. The credential too, that a
        // refusal's answer is weighed against.
        lock.unlock();
        followSignedIn(m_state);
        const QString credential = credentialOf(*m_state);
        const bool unsettled = signingIn(*m_state);
        lock.lock();
        active().sentCredential = credential;
        active().signingIn = unsettled;
    }
    // A closed version written anew since goes up as it was closed, unless a close of the new
    // contents waits for their own upload.
    const bool closed = !activeOrNone().closedPath.isEmpty() && m_closing == 0;
    const QString path = closed ? activeOrNone().closedPath : contentsPath();
    if (m_inOrder && !closed) {
        if (!m_hasher)
            m_hasher = std::make_shared<PartHasher>(MultipartUpload::PartSize);
        if (const auto parts = m_hasher->parts()) {
            m_digestsRemembered = true;
            KnownPartDigests::remember(contentsPath(), *parts);
        }
    } else if (!closed && !m_hashedParts.empty() && m_pathSha1At == m_generation) {
        m_digestsRemembered = true;
        KnownPartDigests::remember(contentsPath(), m_hashedParts);
    }
    const quint64 generation = closed ? activeOrNone().closedGeneration : m_generation;
    // Written by another account than the one signed in now: it waits for that one, and is never
    // sent with this one's credential (the store follows who is signed in: above).
    const QString entry = !activeOrNone().closedPath.isEmpty() ? QFileInfo(activeOrNone().closedPath).fileName() : m_journaled ? m_file : QString();
    // Nor while another account's credential is in before its user is recorded (a sign-in under
    // way): the service would take it as that account's, a new file of the home into its home.
    if (!entry.isEmpty() && (!m_state->waiting.isOwn(entry) || std::exchange(active().signingIn, false))) {
        lock.unlock();
        finished(generation, nullptr, otherAccountError());
        lock.lock();
        return;
    }
    if (!m_item && waitsInStore()) {
        // The creation about to go is written into the file's entries first: a run that ends
        // before its entry goes (after the completion) leaves the next start what to look for
        // on the service before it sends the file again.
        const QString sha1 = sha1Of(lock, path, generation);
        if (!stillHolds(closed, path, generation)) {
            send(lock); // written meanwhile: from the start
            return;
        }
        struct stat contents;
        if (!sha1.isEmpty() && !m_item && ::stat(QFile::encodeName(path).constData(), &contents) == 0) {
            const SentCreation creation{m_parent, m_name, sha1, quint64(contents.st_size)};
            if (activeOrNone().creationSent != creation) {
                active().creationSent = creation;
                if (m_journaled && m_journaledAt == m_generation && !putEntry(contentsPath(), false))
                    TLOG_WARN(QStringLiteral("the entry of %1 could not say that its creation goes").arg(m_name));
                if (!activeOrNone().closedPath.isEmpty() && !putEntry(activeOrNone().closedPath, false))
                    TLOG_WARN(QStringLiteral("the entry of %1 could not say that its creation goes").arg(m_name));
            }
        }
    }
    // An entry written before the hash of its contents caught up gets it now, where it is known
    // without a read: the store's opening checks the contents by it after a power loss.
    if (!closed && m_journaled && m_journaledAt == m_generation && m_entrySha1.isEmpty() && !currentSha1().isEmpty())
        putEntry(contentsPath(), false);
    const ItemPtr item = m_item;
    const ItemIdentifier parent = m_parent;
    const QString name = m_name;
    const QDateTime modified = closed ? activeOrNone().closedModified : m_modified;
    // Contents that waited go to their item only while it holds what the change started from:
    // checked before the upload starts (checkBase), and again right before it completes.
    fileprovider::Request request;
    if (waitsInStore() && m_baseVersion.startsWith(QLatin1Char('v'))) {
        bool counted = false;
        const qint64 count = m_baseVersion.mid(1).section(QLatin1Char(':'), 0, 0).toLongLong(&counted);
        if (counted)
            request.contentsBasedOn = count;
    }
    active().sentPath = path;
    active().sentParent = parent;
    active().sentName = name;
    lock.unlock();

    auto self = shared_from_this();
    const auto answered = [self, generation](const ItemPtr &uploaded, const std::optional<Error> &error) {
        self->finished(generation, uploaded, error);
    };
    std::shared_ptr<Progress> progress;
    if (!item) {
        // A file made in the mount is a new one, made where its name was free: it replaces no
        // item that has taken the name since, and goes beside it under a free name.
        const auto made = std::make_shared<NewItem>(ItemIdentifier(), parent, name, ContentType::item(), modified);
        progress = m_state->host->createItem(made, ItemField::Contents, path, [answered, made](const ItemPtr &uploaded, const std::optional<Error> &error) {
            // The template itself comes back when nothing was made.
            answered(uploaded == made ? nullptr : uploaded, error);
        }, fileprovider::CreateItemOption::ReplacesNothing);
    } else {
        const auto changedItem = std::make_shared<ChangedItem>(item, item->parentItemIdentifier(), item->filename(), modified);
        progress = m_state->host->modifyItem(changedItem, ItemFields(ItemField::Contents) | ItemField::ContentModificationDate, path, answered,
                                             std::move(request));
    }
    lock.lock();
    if (!uploading())
        return;
    active().progress = progress;
    if (m_stage == Stage::sending)
        moveTo(Stage::running); // (else answered already)
    if (activeOrNone().notice)
        activeOrNone().notice->setProgress(progress);
    if (std::exchange(active().cancelAsked, false)) {
        // Cancelled before its progress was known (the file was removed meanwhile, or its
        // close interrupted): the answer comes through the progress's cancellation.
        lock.unlock();
        progress->cancel();
        lock.lock();
    }
}

void WrittenFile::finished(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error)
{
    if (!error && !uploaded)
        error = fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable);
    // An upload cancelled by the mount's stop is a failure to store the file, not an interrupt.
    if (error && m_state->stopping && fileprovider::FileProviderError::isCancellation(*error))
        error = stoppedError();
    auto self = shared_from_this();
    std::unique_lock lock(m_mutex);
    moveTo(Stage::finishing);
    const bool created = !error && !m_item;
    if (created && m_fate == Fate::removed) {
        // Removed while it was being made: what was made goes too.
        lock.unlock();
        m_state->host->deleteItem(uploaded->itemIdentifier(), [self, generation, uploaded](const std::optional<Error> &failure) {
            if (failure)
                TLOG_ERROR(QStringLiteral("%1, removed while it was uploaded, could not be removed: %2")
                              .arg(uploaded->filename(), common::describeFailure(*failure)));
            self->completed(generation, nullptr, std::nullopt);
        });
        return;
    }
    if (created && (m_parent != activeOrNone().sentParent || m_name != activeOrNone().sentName)) {
        // Moved or renamed while it was being made: the service's item follows.
        ItemFields fields;
        if (m_parent != activeOrNone().sentParent)
            fields |= ItemField::ParentItemIdentifier;
        if (m_name != activeOrNone().sentName)
            fields |= ItemField::Filename;
        active().sentParent = m_parent;
        active().sentName = m_name;
        const auto moved = std::make_shared<ChangedItem>(uploaded, m_parent, m_name, std::nullopt);
        lock.unlock();
        m_state->host->modifyItem(moved, fields, std::nullopt, [self, generation, uploaded](const ItemPtr &result, const std::optional<Error> &failure) {
            if (failure || !result)
                TLOG_ERROR(QStringLiteral("%1 was stored but could not be moved or renamed as asked: %2")
                              .arg(uploaded->filename(), failure ? common::describeFailure(*failure) : QStringLiteral("no item")));
            // Once more, for a move made while this one went.
            self->finished(generation, failure || !result ? uploaded : result, std::nullopt);
        });
        return;
    }
    lock.unlock();
    completed(generation, uploaded, std::move(error));
}

void WrittenFile::completed(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error)
{
    bool created = false;
    bool refused = false;
    bool removed = false;
    QString name;
    QString askedName; // of a new file another item took the name of meanwhile
    common::NameClash clash = common::NameClash::none;
    std::vector<Done> waiting;
    std::shared_ptr<UploadNotices::Upload> notice;
    ItemPtr replaced; // the item whose other contents the file went beside
    bool replacedGone = false; // ... which another client removed
    bool writtenBack = false;
    std::vector<std::function<void()>> idle;
    std::vector<QString> retired;
    // What the notice tells: this upload's clash, or that of the creation before it.
    common::NameClash toldClash = common::NameClash::none;
    QString toldAskedName;
    bool toldAsNew = false;
    {
        std::unique_lock lock(m_mutex);
        moveTo(Stage::idle);
        active().progress.reset();
        if (generation >= m_sent)
            m_sentFailed = error.has_value();
        m_sent = std::max(m_sent, generation);
        // The upload sent a closed version the file was written anew from since.
        const bool sentClosed = !activeOrNone().sentPath.isEmpty() && activeOrNone().sentPath != contentsPath();
        retired.swap(active().retired); // superseded while they went: nothing reads them any more
        name = m_name;
        removed = m_fate == Fate::removed;
        writtenBack = m_journaled;
        waiting.swap(active().waiting);
        // Changed while it was sent (another handle wrote): the closes waiting want the newest
        // contents stored, whatever became of these, which a change under way may well have
        // failed. Not when the user cancelled, or the mount is going.
        const bool cancelled = error && fileprovider::FileProviderError::isCancellation(*error);
        // Not the contents written since a closed version went, before they are closed (a
        // newer closed version of them goes, though, and so do they when their close waits for
        // their own upload, the store having had no room for them).
        const bool again = !waiting.empty() && m_generation != m_sent && m_fate == Fate::wanted && !cancelled && !m_state->stopping
                           && !(sentClosed && !m_journaled && m_closing == 0
                                && (activeOrNone().closedPath.isEmpty() || activeOrNone().closedPath == activeOrNone().sentPath));
        if (removed) {
            // Gone as the user asked: nothing of it is stored, and nothing failed.
            error.reset();
        } else if (!error) {
            created = !m_item;
            m_item = uploaded;
            active().creationSent.reset();
            active().lookFirst = false;
            m_baseVersion = MountRecord::versionOf(uploaded);
            replacedGone = std::exchange(active().replacedGone, false) && activeOrNone().replaced;
            replaced = std::exchange(active().replaced, nullptr);
            active().failure.reset();
            const auto made = std::dynamic_pointer_cast<const FerrowItem>(uploaded);
            if (created && made && made->entry().nameClash != common::NameClash::none) {
                // Another item took the name while the file was uploaded: the file went under a
                // free one, or over that item.
                clash = made->entry().nameClash;
                askedName = activeOrNone().sentName;
                m_name = uploaded->filename();
            } else if (created && !activeOrNone().yieldedName.isEmpty()) {
                clash = common::NameClash::storedUnderFreeName;
                askedName = activeOrNone().yieldedName;
            }
            // The service holds a closed version, or newer contents: the closed version that
            // waited is not wanted any more. Contents written since that have their entry start
            // from what was stored.
            if (!sentClosed || activeOrNone().sentPath == activeOrNone().closedPath)
                dropClosed();
            if (sentClosed && m_journaled)
                journal(false);
        } else if (!m_item && !again && !waitsInStore()) {
            // A new file the service did not take is gone: close() told the user. Not one whose
            // closed version still waits in the store (its try failed while the file is written
            // again, or the close of the newer contents waited for their own upload): that
            // version goes up as it was closed, tried again as any waiting file.
            refused = true;
            endAs(Fate::givenUp);
            active().failure = error;
        }
        if (again) {
            // The creation's clash is told with the outcome of the contents that follow it.
            if (clash != common::NameClash::none) {
                active().untoldClash = int(clash);
                active().untoldAskedName = askedName;
            }
            active().untoldAsNew = activeOrNone().untoldAsNew || (created && replacedGone);
            active().waiting.swap(waiting);
            start(lock); // (which may leave m_mutex unlocked)
        } else {
            if (clash != common::NameClash::none) {
                toldClash = clash;
                toldAskedName = askedName;
            } else if (!error) {
                toldClash = common::NameClash(std::exchange(active().untoldClash, 0));
                toldAskedName = std::exchange(active().untoldAskedName, QString());
            }
            toldAsNew = (created && replacedGone) || (!error && std::exchange(active().untoldAsNew, false));
            idle.swap(active().idle);
            if (!(m_journaled && error && !removed && !m_state->stopping
                  && (isRefusal(*error) || fileprovider::FileProviderError::isCancellation(*error))))
                notice = std::exchange(active().notice, nullptr);
            // (else a refusal's or cancellation's notice ends once the contents are kept: refused())
        }
    }

    if (!error && !removed) {
        // Lookups in its folder see it as stored from now on.
        m_state->listings.stored(uploaded);
        // The inode stands for the service's item from now on; a new file keeps its own.
        std::lock_guard lock(m_state->nodes.mutex);
        const ItemIdentifier identifier = uploaded->itemIdentifier();
        if (created) {
            m_state->nodes.inodes.remove(provisionalIdentifier(m_ino));
            // The item it went beside is another inode's from now on.
            if (replaced && m_state->nodes.inodes.value(replaced->itemIdentifier(), 0) == m_ino)
                m_state->nodes.inodes.remove(replaced->itemIdentifier());
            // A listing or lookup that came after the creation and before this answer gave the
            // item an inode of its own: the file the program made is that item, and the other
            // inode goes, so that no two entries of the folder stand for it under one name.
            const fuse_ino_t seen = m_state->nodes.inodes.value(identifier, 0);
            if (seen != 0 && seen != m_ino)
                m_state->nodes.byInode.erase(seen);
            m_state->nodes.inodes.insert(identifier, m_ino);
        }
        Node &node = m_state->nodes.byInode[m_ino];
        const bool sameName = node.item && node.item->filename() == uploaded->filename() && !node.name.isEmpty();
        node = Node{identifier, uploaded, sameName ? node.name : uploaded->filename()};
        m_state->record.stored(m_ino, uploaded);
    }
    std::optional<timespec> keptTime;
    if (!error && !removed) {
        std::lock_guard lock(m_mutex);
        keptTime = activeOrNone().keptTime;
    }
    if (keptTime)
        m_state->record.setModified(m_ino, uploaded, *keptTime);
    using Outcome = UploadNotices::Upload::Outcome;
    if (clash == common::NameClash::storedUnderFreeName)
        TLOG_WARN(QStringLiteral("another item took the name %1 before the file was stored: the file is stored as %2")
                      .arg(askedName, uploaded->filename()));
    else if (clash == common::NameClash::storedOverAnother)
        TLOG_ERROR(QStringLiteral("another item took the name %1 while it was uploaded, and the service stored the file over it")
                       .arg(askedName));
    if (!error && !removed)
        contentsChanged(*m_state, m_ino); // a download started meanwhile brought what was stored before
    if (notice) {
        const bool cancelled = removed || (error && fileprovider::FileProviderError::isCancellation(*error));
        Outcome outcome = Outcome::stored;
        if (cancelled)
            outcome = Outcome::cancelled;
        else if (error && writtenBack && !isRefusal(*error))
            outcome = Outcome::waits;
        else if (error)
            outcome = Outcome::failed;
        else if (toldClash == common::NameClash::storedUnderFreeName)
            outcome = Outcome::storedUnderFreeName;
        else if (toldClash == common::NameClash::storedOverAnother)
            outcome = Outcome::storedOverAnother;
        else if (toldAsNew)
            outcome = Outcome::storedAsNew;
        notice->end(shownName(), outcome, error, toldAskedName);
    }
    for (const Done &done : waiting)
        done(error);
    if (!error && !removed)
        refreshAttributes(*m_state, m_ino);
    else if (refused)
        forgetNew(name);
    if (replaced) {
        // The name the kernel knows the file by is the other client's item's.
        m_state->listings.forget({replaced->parentItemIdentifier()});
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            parent = m_state->nodes.inodes.value(replaced->parentItemIdentifier(), 0);
        }
        if (parent != 0)
            forgetEntry(*m_state, parent, replaced->filename());
    }
    if (clash == common::NameClash::storedUnderFreeName) {
        // The kernel's entry of the name asked for is the other item's now.
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            parent = m_state->nodes.inodes.value(uploaded->parentItemIdentifier(), 0);
        }
        if (parent != 0)
            forgetEntry(*m_state, parent, askedName);
    }
    for (const QString &file : retired)
        QFile::remove(file);
    for (const auto &run : idle)
        run();
    m_state->end();
}

} // namespace ferrow::provider::mount
