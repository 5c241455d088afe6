/*
 * Provides a menu for development builds that opens the program's windows on fixed demo items and
 * starts uploads of sample files. Its titles are fixed English texts, set once in the constructor.
 * Most commands pass a ready-made target or the user's choice from a file dialog straight to
 * AppRoutes. The sample folders take a longer way: uploadSampleFolder() has buildSampleFolder()
 * write the files on a serial queue, then returns to the main thread to show the upload window or
 * an alert. The builders of paths, targets and folders use no state of the menu.
 */
#include "application/menu/DevMenu.h"

#ifdef FERROW_DEVELOPMENT

#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "model/MCSEvent.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SerialQueue.h"
#include "ui/Alert.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

FERROW_LOG_TAG("DevMenu");

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope. The argument has to match the base name of the resource file.
static void initDevMenuResources()
{
    Q_INIT_RESOURCE(DevMenu);
}

namespace ferrow {

namespace {

const QString DevErrorDomain = QStringLiteral("FerrowOSX.DevMenu");

// The file errors made here share one domain and the code 1, so only the description tells them
// apart; it is also the text the user sees in the alert.
Error fileError(const QString &description)
{
    return Error(DevErrorDomain, 1, {{Error::LocalizedDescriptionKey, description}});
}

std::optional<Error> copyReplacing(const QString &source, const QString &destination)
{
    // QFile::copy() never overwrites, so a file left by an earlier run has to go first.
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return fileError(QStringLiteral("Could not replace %1").arg(destination));
    if (!QFile::copy(source, destination))
        return fileError(QStringLiteral("Could not copy the sample image to %1").arg(destination));
    // Copies out of the program's resources arrive read-only.
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return std::nullopt;
}

// `size` bytes from the system's secure random source, written in pieces and put in place at
// once at the end.
std::optional<Error> writeRandomFile(const QString &path, qint64 size)
{
    // A file of the right length is kept as it is, which spares writing it again on each run. Its
    // contents are not looked at.
    if (QFileInfo(path).isFile() && QFileInfo(path).size() == size)
        return std::nullopt;
    // QSaveFile writes to a temporary file and renames it in commit(). A run that fails midway
    // leaves no partial file under the real name, so the length test above can rely on what it
    // finds.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fileError(file.errorString());
    constexpr qint64 ChunkWords = 1 << 20; // 4 MiB
    // One buffer serves all pieces, so memory use stays at 4 MiB whatever the size of the file.
    std::vector<quint32> buffer(ChunkWords);
    qint64 left = size;
    while (left > 0) {
        const qint64 bytes = std::min<qint64>(left, ChunkWords * qint64(sizeof(quint32)));
        // The source fills whole 32-bit words, so the count is rounded up: for 10 bytes left, (10
        // + 3) / 4 gives 3 words, of which 10 bytes are written. A full piece gives exactly
        // 1048576 words, the length of the buffer.
        QRandomGenerator::system()->fillRange(buffer.data(), qsizetype((bytes + 3) / 4));
        if (file.write(reinterpret_cast<const char *>(buffer.data()), bytes) != bytes)
            return fileError(file.errorString());
        left -= bytes;
    }
    // Only commit() puts the file in place, and it can still fail, for instance when the last data
    // does not reach the disk.
    if (!file.commit())
        return fileError(file.errorString());
    return std::nullopt;
}

} // namespace

QString DevMenu::samplePathInProject()
{
    // The model's form of the path: it maps to the service whether or not the project is
    // mounted (the local service's demo project "Project-X").
    return QStringLiteral("/Volumes/Project-X/Sample/Sample.tiff");
}

// Only puts the path together; whether the file exists is not checked here.
QString DevMenu::sampleMovie()
{
    return Paths::homeDirectory() + QStringLiteral("/.ferrow/サンプル動画.mov");
}

// Keep the spelling when editing: on a file system that compares names byte by byte, the composed
// form is a different file.
QString DevMenu::largeSampleMovie()
{
    // Written decomposed (sound marks apart), as the file system of the original program kept it.
    return Paths::homeDirectory() + QStringLiteral("/.ferrow/10キ\u3099カ\u3099ハ\u3099イト.mov");
}

QString DevMenu::sampleFolderPath(SampleFolder folder)
{
    const QString base = Paths::homeDirectory() + QStringLiteral("/.Ferrow/Debug/");
    // The switch has no default, so compilers can warn when a new kind is not handled. The return
    // after it serves only values outside the enumeration.
    switch (folder) {
    case SampleFolder::BasicFiles:
        return base + QStringLiteral("FolderUploadsContainingBasicFiles");
    case SampleFolder::LargeFiles:
        return base + QStringLiteral("FolderUploadsContainingLargeFiles");
    case SampleFolder::InvalidFiles:
        return base + QStringLiteral("FolderUploadsContainingInvalidFiles");
    }
    return base;
}

// Registers the resources before handing out the path, so take the path from here rather than
// writing it out elsewhere. Repeated calls do no harm.
QString DevMenu::sampleImageResource()
{
    initDevMenuResources();
    return QStringLiteral(":/ferrow/Upload/Sample.png");
}

// Works on top of an existing folder: directories are kept, the images are replaced, and other
// files stay. The first failure ends the work and is returned, with whatever was made until then
// left in place.
std::optional<Error> DevMenu::buildSampleFolder(SampleFolder kind, const QString &folder,
                                                const QString &imageResource, qint64 largeFileSize)
{
    // A missing image is a mistake in the program or its build, not a condition of the user's
    // disk, so it ends the program instead of being returned as an error.
    if (!QFileInfo::exists(imageResource))
        qFatal("unexpected");
    // The folder whose name carries an ideographic variation selector (U+E0100).
    const QString variationFolder = QStringLiteral("葛") + QString::fromUcs4(U"\U000E0100") + QStringLiteral("飾");
    // Only the deepest paths are listed, since mkpath() makes the parents: the first entry yields
    // four nested directories. b/hoge and c/fuga/piyo receive no file, so each kind also contains
    // empty folders.
    QStringList folders = {QStringLiteral("a/foo/bar/baz"), QStringLiteral("b/hoge"), QStringLiteral("c/fuga/piyo"),
                           QStringLiteral("d")};
    QStringList images = {QStringLiteral("Sample.png"), QStringLiteral("a/foo/bar/baz/Sample.png")};
    switch (kind) {
    case SampleFolder::BasicFiles:
        // Adds names that begin with a dot: an empty folder here and an image in d, next to one
        // with a plain name.
        folders << QStringLiteral(".e");
        images << QStringLiteral("d/Sample.png") << QStringLiteral("d/.Sample.png");
        break;
    case SampleFolder::LargeFiles:
        break;
    case SampleFolder::InvalidFiles:
        // The selector lies beyond the 16-bit range and becomes a surrogate pair, so this name has
        // four UTF-16 units though it reads as two characters.
        folders << variationFolder;
        images << QStringLiteral("d/Sample.png") << variationFolder + QStringLiteral("/Sample.png");
        break;
    }
    // A QDir only holds a path, so it can be made before the folder exists.
    QDir root(folder);
    if (!QDir().mkpath(folder))
        return fileError(QStringLiteral("Could not create %1").arg(folder));
    for (const QString &sub : folders) {
        if (!root.mkpath(sub))
            return fileError(QStringLiteral("Could not create %1").arg(root.filePath(sub)));
    }
    // Comes after the directories because QFile::copy() does not create missing parents.
    for (const QString &image : images) {
        if (std::optional<Error> error = copyReplacing(imageResource, root.filePath(image)))
            return error;
    }
    // The folder d exists by now, as it is in the list common to all kinds. uploadSampleFolder()
    // passes no size and so takes the declared default.
    if (kind == SampleFolder::LargeFiles)
        return writeRandomFile(root.filePath(QStringLiteral("d/Large.dat")), largeFileSize);
    return std::nullopt;
}

// Nothing here depends on the sign-in, so unlike the application menu this one has no step that
// renews it on opening.
DevMenu::DevMenu(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_menu(std::make_unique<QMenu>())
    , m_fileQueue(std::make_shared<SerialQueue>(QStringLiteral("DevMenu.fileQueue")))
{
    QMenu *m = m_menu.get();
    menu::addItem(m, QStringLiteral("Metadata…"), [this] { debugMetadataAciton(); });
    menu::addItem(m, QStringLiteral("Share Link…"), [this] { debugSharableLinkAciton(); });
    menu::addItem(m, QStringLiteral("Comments…"), [this] { debugCommentAciton(); });
    menu::addItem(m, QStringLiteral("Item Mail…"), [this] { debugFileDeliveryAciton(); });
    menu::addItem(m, QStringLiteral("Direct Item Mail…"), [this] { debugDirectItemMailAction(); });
    menu::addItem(m, QStringLiteral("Video Streaming…"), [this] { debugVideoStreamingAction(); });
    menu::addItem(m, QStringLiteral("Search…"), [this] { debugSearchAciton(); });
    menu::addItem(m, QStringLiteral("Recent Events"), [this] { debugEvents(); });
    m->addSeparator();
    menu::addItem(m, QStringLiteral("Upload File to My Folder…"), [this] { debugUploadFileToMyFolder(); });
    menu::addItem(m, QStringLiteral("Upload Folder to My Folder…"), [this] { debugUploadFolderToMyFolder(); });
    menu::addItem(m, QStringLiteral("Upload Single File"), [this] { debugUploadSingleFile(); });
    menu::addItem(m, QStringLiteral("Upload Single Large File"), [this] { debugUploadSingleLargeFile(); });
    menu::addItem(m, QStringLiteral("Upload Folder"), [this] { debugUploadSingleFolder(); });
    menu::addItem(m, QStringLiteral("Upload Folder with Large Files"), [this] { debugUploadSingleFolderWithLargeFiles(); });
    menu::addItem(m, QStringLiteral("Upload Folder with Invalid Files"),
                  [this] { debugUploadSingleFolderWithInvalidFiles(); });
    m->addSeparator();
    menu::addItem(m, QStringLiteral("Download…"), [this] { debugDownload(); });
}

DevMenu::~DevMenu() = default;

void DevMenu::debugMetadataAciton()
{
    for (const ItemTarget &target : demoMetadataTargets())
        menu::routes(m_routes).showMetadataWindowForTarget(target);
}

ItemTargets DevMenu::demoMetadataTargets()
{
    // The local locations are the model's "/Volumes/<volume>/…" form, by which the route tells
    // the personal folder ("demo") from a project, mounted or not. The tag window comes first:
    // while a metadata window is open the route only brings that one forward.
    return {ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/demo/Welcome.txt")), QStringLiteral("/Welcome.txt"),
                       false},
            ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/Design Review/Meetings/notes-week14.md")),
                       QStringLiteral("/Design Review/Meetings/notes-week14.md"), false}};
}

// Shares the file and the folder that the item mail command uses too.
void DevMenu::debugSharableLinkAciton()
{
    menu::routes(m_routes).showShareLinkWindowForTargets(demoItemMailTargets());
}

MCSItem DevMenu::demoVideoItem()
{
    // The demo project's video, which the local service serves as a converted test pattern.
    const QString servicePath = QStringLiteral("/Design Review/teaser.mp4");
    // The id is computed from the service path, so the item can be made without asking the service
    // for it first.
    return MCSItem(QJsonObject{{QStringLiteral("id"), kvt::KVTRestClient::fileIDForPath(servicePath)},
                               {QStringLiteral("name"), QStringLiteral("teaser.mp4")},
                               {QStringLiteral("type"), QStringLiteral("file")}});
}

void DevMenu::debugVideoStreamingAction()
{
    menu::routes(m_routes).showVideoStreamingWindow(demoVideoItem());
}

void DevMenu::debugCommentAciton()
{
    menu::routes(m_routes).showCommentWindow(samplePathInProject());
}

ItemTargets DevMenu::demoItemMailTargets()
{
    // A file and a folder of the demo user's own project, known by their service paths, so that
    // item mail can be tried before any project is mounted.
    const auto target = [](const QString &servicePath, bool isFolder) {
        // The local form is the service path behind "/Volumes": "/Design Review/Meetings" becomes
        // "/Volumes/Design Review/Meetings".
        return ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes") + servicePath), servicePath, isFolder};
    };
    return {target(QStringLiteral("/Design Review/teaser.mp4"), false), target(QStringLiteral("/Design Review/Meetings"), true)};
}

void DevMenu::debugFileDeliveryAciton()
{
    menu::routes(m_routes).showItemMailWindowForTargets(demoItemMailTargets());
}

// Returns at once; the callback runs later, when the user confirms, and not at all when the dialog
// is cancelled. The dialog has no parent and deletes itself on closing.
void DevMenu::chooseFiles(bool several, std::function<void(const QStringList &)> chosen)
{
    auto *dialog = new QFileDialog(nullptr, QString(), Paths::homeDirectory());
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the menu as the context object the connection ends when the menu is destroyed, so
    // callbacks that captured it are not called after that.
    connect(dialog, &QFileDialog::filesSelected, this, [chosen = std::move(chosen)](const QStringList &files) {
        if (!files.isEmpty())
            chosen(files);
    });
    dialog->open();
}

void DevMenu::debugDirectItemMailAction()
{
    chooseFiles(true, [this](const QStringList &files) { menu::routes(m_routes).showDirectItemMailWindow(files); });
}

void DevMenu::debugSearchAciton()
{
    menu::routes(m_routes).showSearchWindow();
}

void DevMenu::debugEvents()
{
    // The callbacks capture nothing, so an answer that arrives after the menu is gone does no
    // harm. The result goes to standard output, not to the log.
    kvt::KVTRestClient::sharedClient().eventsWithSuccess(
        [](const QJsonValue &json) {
            if (!json.isObject())
                return;
            // An answer that create() cannot turn into a response prints nothing, like one that is
            // not an object.
            if (const std::optional<MCSEventResponse> response = MCSEventResponse::create(json))
                std::fprintf(stdout, "%s\n", qUtf8Printable(response->description()));
        },
        [](const Error &error) { std::fprintf(stdout, "%s\n", qUtf8Printable(error.debugDescription())); });
}

void DevMenu::debugUploadFileToMyFolder()
{
    chooseFiles(true, [this](const QStringList &files) { menu::routes(m_routes).uploadFiles(files, QStringLiteral("01")); });
}

// Needs a dialog of its own because chooseFiles() only offers the modes for files. The folder is
// passed as a list of one path.
void DevMenu::debugUploadFolderToMyFolder()
{
    auto *dialog = new QFileDialog(nullptr, QString(), Paths::homeDirectory());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        if (!folder.isEmpty())
            menu::routes(m_routes).uploadFiles({folder}, QStringLiteral("01"));
    });
    dialog->open();
}

void DevMenu::debugUploadSingleFile()
{
    menu::routes(m_routes).showChooseUploadFolderWindow({sampleMovie()});
}

void DevMenu::debugUploadSingleLargeFile()
{
    menu::routes(m_routes).showChooseUploadFolderWindow({largeSampleMovie()});
}

void DevMenu::debugUploadSingleFolder()
{
    uploadSampleFolder(SampleFolder::BasicFiles);
}

void DevMenu::debugUploadSingleFolderWithLargeFiles()
{
    uploadSampleFolder(SampleFolder::LargeFiles);
}

void DevMenu::debugUploadSingleFolderWithInvalidFiles()
{
    uploadSampleFolder(SampleFolder::InvalidFiles);
}

void DevMenu::debugDownload()
{
    menu::routes(m_routes).showChooseDownloadItemWindow();
}

// Expects the main thread. The paths are worked out here, and the queue gets copies of them, so
// the work there does not touch the menu. When given, done is called on the main thread after
// success (no error) and after failure alike.
void DevMenu::uploadSampleFolder(SampleFolder kind, std::function<void(const std::optional<Error> &)> done)
{
    const QString folder = sampleFolderPath(kind);
    const QString image = sampleImageResource();
    // The menu may be destroyed while the files are written. The worker only carries this pointer
    // along; it is tested on the main thread, where the menu lives.
    QPointer<DevMenu> self(this);
    // The queue runs one job at a time, so choosing the same command twice does not have two jobs
    // writing into one folder together.
    m_fileQueue->async([self, kind, folder, image, done = std::move(done)] {
        std::optional<Error> error = buildSampleFolder(kind, folder, image);
        // Windows and alerts may only be made on the main thread.
        dispatchMain([self, folder, error, done] {
            if (self) {
                if (error) {
                    TLOG_ERROR(error->debugDescription());
                    menu::routes(self->m_routes).presentAlert(Alert::standardAlertMessage(error->localizedDescription()));
                } else {
                    menu::routes(self->m_routes).showChooseUploadFolderWindow({folder});
                }
            }
            // Stands outside the test of self, so the caller hears of the end even when the menu
            // is gone.
            if (done)
                done(error);
        });
    });
}

} // namespace ferrow

#endif // FERROW_DEVELOPMENT
