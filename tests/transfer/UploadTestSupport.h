#pragma once

#include "transfer/upload/job/FileUploadJob.h"

#include "EndpointClientFixture.h"
#include "FerrowRestClient.h"
#include "testing/ManualClock.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace ferrow::test {

// A signed-in service client and a driven clock for upload jobs against the local service.
class UploadFixture : public EndpointClientFixture
{
protected:
    void SetUp() override;

    static constexpr quint64 PartSize = 5 * 1024 * 1024; // the storage's smallest part

    // A file of `size` bytes of a fixed pattern in this test's scratch folder; sparse (zeros)
    // when asked.
    QString makeFile(const QString &name, qint64 size, bool sparse = false);
    std::shared_ptr<FileUploadJob> makeJob(const QString &path, std::optional<quint64> partSize = PartSize,
                                           const QString &parentID = QStringLiteral("01"));

    // The bound on the heaviest work of these tests (hundreds of mebibytes through the local
    // service); scaled as every wait's (TestSupport.h).
    static constexpr std::chrono::milliseconds HeavyWorkBound = std::chrono::seconds(60);

    // Runs the event loop until `done`, moving the clock past every retry that is waiting.
    [[nodiscard]] bool driveUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    [[nodiscard]] static bool waitForState(const TransferJob &job, const TransferState &state,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The SHA-1 of the file in the user's own folder as its download URL serves it; empty when
    // it cannot be had (no such file).
    QByteArray downloadedSha1(const QString &name);
    // The same for the file with that identifier.
    QByteArray downloadedSha1OfItem(const QString &itemID);
    static QByteArray sha1Of(const QString &path);
    // The quoted MD5 of the file's bytes [offset, offset + length), as the storage answers it.
    static QString etagOf(const QString &path, quint64 offset, quint64 length);

    // The storage PUTs of part `part` (all parts for 0), in order.
    std::vector<dev::LoggedRequest> storagePuts(quint64 part = 0);
    int aborts();
    // The storage keys the log names (part URLs asked for, completions, aborts) whose uploads
    // the service still holds open. Clears the faults first.
    QStringList openUploads();
    // Whether the service holds the upload open: it presigns parts of open uploads alone.
    bool isOpen(const QString &s3Key);
    // Where this test's jobs record their open uploads.
    QString recordsFolder();

    kvt::FerrowRestClient m_callbacks{m_client};
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    QString m_folder;
    QString m_recordsFolder;
};

} // namespace ferrow::test
