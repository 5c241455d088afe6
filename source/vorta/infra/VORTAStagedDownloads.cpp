#include "vorta/infra/VORTAStagedDownloads.h"

#include "vorta/model/VORTAContext.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

FERROW_LOG_TAG("VORTAStagedDownloads");

namespace ferrow {

namespace {

const QString StagedRecordPrefix = QStringLiteral("download-");
const QString StagedRecordSuffix = QStringLiteral(".json");
// A record is a few hundred bytes; anything far larger is no record of ours.
constexpr qint64 StagedRecordMaximumSize = 64 * 1024;

QString stageText(VORTAStagedDownloads::Stage stage)
{
    return stage == VORTAStagedDownloads::Stage::received ? QStringLiteral("received") : QStringLiteral("receiving");
}

} // namespace

VORTAStagedDownloads::VORTAStagedDownloads(QString directory)
    : m_directory(std::move(directory))
{
}

QString VORTAStagedDownloads::defaultDirectory()
{
    return Paths::dataHome() + QStringLiteral("/FerrowOSX/VORTA/StagedDownloads");
}

// "download-<SHA-1 of the context's identifier>.json": an identifier never becomes a path.
QString VORTAStagedDownloads::recordPath(const QString &id) const
{
    return QDir(m_directory).filePath(StagedRecordPrefix
                                      + QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex())
                                      + StagedRecordSuffix);
}

void VORTAStagedDownloads::write(const Record &record) const
{
    const QJsonObject json{
        {QStringLiteral("id"), record.id},
        {QStringLiteral("folder"), record.folder},
        {QStringLiteral("stagedPath"), record.stagedPath},
        {QStringLiteral("name"), record.name},
        {QStringLiteral("state"), stageText(record.stage)},
        {QStringLiteral("size"), QString::number(record.size)},
        {QStringLiteral("transportID"), QString::number(record.transportID)},
    };
    // Without its record a download still finishes in this run; only a killed run's file would
    // be left as it is.
    if (const auto error = SecureFile::write(recordPath(record.id), QJsonDocument(json).toJson(QJsonDocument::Compact)))
        TLOG_ERROR(QStringLiteral("the download's record was not written: ") + error->localizedDescription());
}

std::optional<VORTAStagedDownloads::Record> VORTAStagedDownloads::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > StagedRecordMaximumSize)
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    Record record;
    record.id = json.value(QStringLiteral("id")).toString();
    record.folder = json.value(QStringLiteral("folder")).toString();
    record.stagedPath = json.value(QStringLiteral("stagedPath")).toString();
    record.name = json.value(QStringLiteral("name")).toString();
    const QString state = json.value(QStringLiteral("state")).toString();
    bool sizeRead = false;
    record.size = json.value(QStringLiteral("size")).toString().toLongLong(&sizeRead);
    if (record.id.isEmpty() || record.folder.isEmpty() || !sizeRead
        || (state != stageText(Stage::receiving) && state != stageText(Stage::received))) {
        return std::nullopt;
    }
    record.stage = state == stageText(Stage::received) ? Stage::received : Stage::receiving;
    // Absent from the records of earlier versions: no transport to ask about.
    bool transportRead = false;
    record.transportID = json.value(QStringLiteral("transportID")).toString().toLongLong(&transportRead);
    if (!transportRead || record.transportID < 0)
        record.transportID = 0;
    return record;
}

void VORTAStagedDownloads::receiving(const VORTAContext &context) const
{
    if (!VORTADownloadedFile::make(context.selectedURL(), context.path()))
        return;
    write({context.id(), context.selectedURL().toLocalFile(), context.path().path, context.path().name, Stage::receiving, -1});
}

void VORTAStagedDownloads::transporting(const QString &id, qint64 transportID) const
{
    auto record = read(recordPath(id));
    if (!record || record->id != id)
        return;
    record->transportID = transportID;
    write(*record);
}

void VORTAStagedDownloads::received(const QString &id, qint64 size) const
{
    auto record = read(recordPath(id));
    if (!record || record->id != id)
        return;
    record->stage = Stage::received;
    record->size = size;
    write(*record);
}

void VORTAStagedDownloads::forget(const QString &id) const
{
    QFile::remove(recordPath(id));
}

QStringList VORTAStagedDownloads::recordFiles() const
{
    const QDir directory(m_directory);
    QStringList paths;
    for (const QString &name : directory.entryList({StagedRecordPrefix + QLatin1Char('*') + StagedRecordSuffix}, QDir::Files, QDir::Name))
        paths << directory.filePath(name);
    return paths;
}

std::vector<VORTAStagedDownloads::Record> VORTAStagedDownloads::records() const
{
    std::vector<Record> records;
    for (const QString &path : recordFiles()) {
        if (auto record = read(path))
            records.push_back(std::move(*record));
    }
    return records;
}

std::vector<VORTAStagedDownloads::Leftover> VORTAStagedDownloads::finishLeftovers(const std::map<QString, GatewayAnswer> &gateway) const
{
    std::vector<Leftover> leftovers;
    for (const QString &path : recordFiles()) {
        const auto record = read(path);
        if (!record) {
            QFile::remove(path);
            TLOG_ERROR(QStringLiteral("an unreadable record was dropped: ") + path);
            continue;
        }
        const auto asked = record->stage == Stage::receiving ? gateway.find(record->id) : gateway.end();
        if (asked != gateway.end() && !asked->second.answered) {
            TLOG_INFO(QStringLiteral("the gateway could not say how an earlier run's download ended; "
                                    "it is left for a later start: ")
                     + record->name);
            continue;
        }
        QFile::remove(path);
        // The names are checked again: the record is a file like any other.
        const auto file = VORTADownloadedFile::make(QUrl::fromLocalFile(record->folder), {record->stagedPath, record->name});
        if (!file) {
            TLOG_ERROR(QStringLiteral("a record with names that cannot be used was dropped"));
            continue;
        }
        Leftover leftover{record->name, false, {}};
        const auto size = file->receivedSize();
        // Finished by the gateway after this program stopped: its own record of the transport
        // says the file it wrote is complete and checked.
        const bool finishedSince = asked != gateway.end() && asked->second.completed && size && *size == asked->second.size
                                   && QDir::cleanPath(asked->second.path) == QDir::cleanPath(QDir(file->folder()).filePath(file->receivedName()));
        if (finishedSince)
            TLOG_INFO(QStringLiteral("the gateway finished an earlier run's download: ") + record->name);
        if ((record->stage == Stage::received && size && *size == record->size) || finishedSince) {
            const auto finished = file->finish();
            if (finished) {
                TLOG_INFO(QStringLiteral("an earlier run's download took its name: %1 to %2")
                             .arg(file->receivedName(), *finished));
                leftover.finished = true;
                leftover.usedName = *finished;
            } else {
                // The file stays as received: nothing the user has is touched.
                TLOG_ERROR(QStringLiteral("an earlier run's download could not take its name: ")
                          + finished.error().localizedDescription());
            }
        } else if (file->receivedName() == file->wantedName()) {
            // A partial file under the name the user knows may by now be the user's own.
            TLOG_ERROR(QStringLiteral("an earlier run's unfinished download is left as it is: ")
                      + file->receivedName());
        } else if (const auto removed = file->removeReceived(); !removed) {
            TLOG_ERROR(QStringLiteral("an earlier run's unfinished download could not be removed: %1 : %2")
                          .arg(file->receivedName(), removed.error().localizedDescription()));
        } else {
            TLOG_INFO(QStringLiteral("an earlier run's unfinished download %1: %2")
                         .arg(*removed ? QStringLiteral("was removed") : QStringLiteral("left nothing"), file->receivedName()));
        }
        leftovers.push_back(std::move(leftover));
    }
    return leftovers;
}

} // namespace ferrow
