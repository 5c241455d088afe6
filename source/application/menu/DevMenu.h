#pragma once

#ifdef FERROW_DEVELOPMENT

#include "support/ItemTarget.h"
#include "model/MCSItem.h"

#include "core/Error.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace ferrow {

class AppRoutes;
class SerialQueue;

// The development menu of development builds: opens the program's windows with fixed sample
// input and prepares sample folders for upload tests. Release builds do not have it. The file
// work runs on a queue of its own; the windows open on the main thread once it is done.
class DevMenu : public QObject
{
    Q_OBJECT

public:
    enum class SampleFolder { BasicFiles, LargeFiles, InvalidFiles };

    static constexpr qint64 LargeFileSize = 1073741824; // 1 GiB

    // A fixed image inside a mounted project "Project-X".
    static QString samplePathInProject();
    static QString sampleMovie();
    static QString largeSampleMovie();
    // "~/.Ferrow/Debug/FolderUploadsContaining..."
    static QString sampleFolderPath(SampleFolder folder);
    static QString sampleImageResource();
    // "Design Review"'s "teaser.mp4" and "Meetings" folder, by their service paths.
    static ItemTargets demoItemMailTargets();
    // A file of the demo user's project (metadata window) and one of the demo user's own folder
    // (tag window), known by their service paths.
    static ItemTargets demoMetadataTargets();
    // The demo project's video, known by its service path.
    static MCSItem demoVideoItem();

    // Makes (or refreshes) a sample folder at `folder`: its subfolders, copies of the image
    // replacing older ones and, for the large files, "d/Large.dat" of `largeFileSize` random
    // bytes (kept when one of that size is there). Any thread.
    static std::optional<Error> buildSampleFolder(SampleFolder kind, const QString &folder,
                                                  const QString &imageResource,
                                                  qint64 largeFileSize = LargeFileSize);

    explicit DevMenu(AppRoutes *routes, QObject *parent = nullptr);
    ~DevMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    void debugMetadataAciton();
    void debugSharableLinkAciton();
    void debugVideoStreamingAction();
    void debugCommentAciton();
    void debugFileDeliveryAciton();
    void debugDirectItemMailAction();
    void debugSearchAciton();
    // Writes the recent events (or the failure) to the standard output.
    void debugEvents();
    // Picks local files and uploads them into the user's own folder (until the upload
    // destination chooser offers the other folders).
    void debugUploadFileToMyFolder();
    void debugUploadFolderToMyFolder();
    void debugUploadSingleFile();
    void debugUploadSingleLargeFile();
    void debugUploadSingleFolder();
    void debugUploadSingleFolderWithLargeFiles();
    void debugUploadSingleFolderWithInvalidFiles();
    void debugDownload();

    // Builds the folder off the main thread, then opens the upload chooser with it (or shows
    // the failure). `done` (main thread, optional) follows either way; tests wait on it.
    void uploadSampleFolder(SampleFolder kind, std::function<void(const std::optional<Error> &)> done = {});

private:
    // A file dialog in the home folder; `chosen` gets the files picked (never none).
    void chooseFiles(bool several, std::function<void(const QStringList &)> chosen);

    AppRoutes *m_routes;
    std::unique_ptr<QMenu> m_menu;
    std::shared_ptr<SerialQueue> m_fileQueue;
};

} // namespace ferrow

#endif // FERROW_DEVELOPMENT
