#pragma once

#include "vorta/infra/VORTADownloadedFile.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace ferrow {

class VORTAContext;

// The downloads whose file sits in the user's folder under the gateway's name until it is
// finished: one record per download in the program's data folder (0600, written atomically),
// from the folder choice until the file has its final name or is removed. A run that was
// killed meanwhile leaves its record, and the next start finishes what it left: a file the
// gateway had received and checked takes its final name, anything else is removed. The gateway
// runs on when this program is killed, so a download still receiving by the record may have
// been finished since: the gateway is asked about its transport first, and a file it says it
// received whole is finished too.
class VORTAStagedDownloads
{
public:
    enum class Stage {
        // The transfer is under way; what the folder holds is partial.
        receiving,
        // The gateway reported the transfer complete (after its own hash check).
        received,
    };

    struct Record
    {
        QString id;         // the transfer's context
        QString folder;     // the folder the user chose
        QString stagedPath; // the service's staged path; its last component is the received file
        QString name;       // the name the user knows
        Stage stage = Stage::receiving;
        qint64 size = -1; // the size the gateway reported, once received
        qint64 transportID = 0; // the gateway's transport, once it took the download; 0 before
    };

    // What the gateway said of the transport of a record still receiving, asked at the start.
    struct GatewayAnswer
    {
        // False when the gateway could not be asked (not running, an answer it could not
        // read): the record and its file are kept for a later start.
        bool answered = false;
        // It reports a completed download (after its own check) into `path` of `size` bytes.
        bool completed = false;
        QString path;
        qint64 size = -1;
    };

    // How a leftover download ended at the start after it.
    struct Leftover
    {
        QString name;     // the name the user knows
        bool finished;    // the file took its final name
        QString usedName; // the name it took
    };

    // Records live in `directory`; made (0700) when the first one is written.
    explicit VORTAStagedDownloads(QString directory);
    // $XDG_DATA_HOME/FerrowOSX/VORTA/StagedDownloads
    static QString defaultDirectory();

    const QString &directory() const { return m_directory; }

    // The transfer of `context` is about to receive into its folder. Nothing for a context
    // whose folder or names cannot be used (the download refuses those anyway).
    void receiving(const VORTAContext &context) const;
    // The gateway took the transfer of `id` as its transport `transportID`.
    void transporting(const QString &id, qint64 transportID) const;
    // The gateway reported the transfer of `id` complete with `size` bytes.
    void received(const QString &id, qint64 size) const;
    // The download of `id` has ended in this run, whichever way.
    void forget(const QString &id) const;

    // Every readable record; unreadable ones are left out.
    std::vector<Record> records() const;

    // Finishes the downloads an earlier run left: a received file of the reported size takes
    // the first free variant of its name (never replacing anything); a partial file is
    // removed. `gateway` holds what the gateway said of records still receiving, by their id:
    // one it completed into the record's file, of that file's size, counts as received; one it
    // could not be asked about stays as it is, record and file, for a later start. Every other
    // record is taken, whatever became of its file.
    std::vector<Leftover> finishLeftovers(const std::map<QString, GatewayAnswer> &gateway = {}) const;

private:
    QString recordPath(const QString &id) const;
    QStringList recordFiles() const;
    void write(const Record &record) const;
    static std::optional<Record> read(const QString &path);

    QString m_directory;
};

} // namespace ferrow
