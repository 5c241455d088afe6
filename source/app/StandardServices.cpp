#include "application/AppServices.h"

#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/view/TransferListWindowController.h"

namespace ferrow {

namespace {

// The upload engine's way in: one file upload job per file, handed to the program's transfer
// list, which shows it and queues it.
class TransferFileUploads : public FileUploads
{
public:
    QStringList uploadFiles(const QStringList &paths, const QString &parentID) override
    {
        QStringList refused;
        for (const QString &path : paths) {
            std::optional<Error> error;
            const std::shared_ptr<File> file = File::create(path, &error);
            if (!file) {
                refused << (error ? error->localizedDescription() : path);
                continue;
            }
            std::optional<UploadError> refusal;
            std::shared_ptr<FileUploadJob> job = FileUploadJob::create(file, parentID, &refusal);
            if (!job) {
                refused << file->name() + QStringLiteral(": ") + (refusal ? refusal->localizedDescription() : QString());
                continue;
            }
            TransferListWindowController::shared().showWindow(std::move(job));
        }
        return refused;
    }
};

} // namespace

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();
    services.uploads = std::make_shared<TransferFileUploads>();
    return services;
}

} // namespace ferrow
