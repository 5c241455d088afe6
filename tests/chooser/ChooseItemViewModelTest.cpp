/*
 * Drives the chooser's view model without a window and checks what a transfer leads to: a queued
 * upload, a download handed to the list, a name sheet, an alert or a close request. The fixture
 * gives the model the test service's client, a hand-moved clock and settings in a temporary
 * folder, and records its signals and downloads in plain lists and counters. A typical test calls
 * show(), expands the folders it needs, transfers a row and then reads those records. Folder
 * uploads need a wait because the service has to answer first, while file uploads and downloads
 * are checked at once.
 */
#include "chooser/ChooseItemViewModel.h"

#include "downloader/model/job/DownloadJob.h"
#include "transfer/upload/model/TransferJob.h"

#include "support/localization/L10n.h"

#include "EndpointClientFixture.h"
#include "FerrowRestClient.h"

#include "core/UserDefaults.h"
#include "testing/ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using ferrow::dev::Fault;

namespace ferrow::test {
namespace {

// The recording lambdas capture this, so the model must not outlive the lists and counters they
// write to. m_model is therefore declared last: members are built in declaration order and
// destroyed in reverse, so it is built after the clock, defaults and REST client it receives and
// is destroyed before them.
class ChooseItemViewModelTest : public EndpointClientFixture
{
protected:
    ChooseItemViewModelTest()
        : m_rest(m_client)
        , m_model(ChooseItemServices{&m_rest, ChooseItemTreeModel::restClientLister(m_client), m_clock, &m_defaults,
                                     [this](std::shared_ptr<DownloadJob> job) {
                                         // Taken once per item, as the download list does.
                                         for (const auto &taken : m_downloads) {
                                             // A second job with a recorded ID gives false and
                                             // leaves the list as it was. The download test
                                             // depends on this when it transfers 202 twice.
                                             if (taken->ID() == job->ID())
                                                 return false;
                                         }
                                         m_downloads.push_back(job);
                                         return true;
                                     }})
    {
        // The signals are connected before viewDidLoad(), so that whatever the model emits from
        // then on is recorded.
        QObject::connect(&m_model, &ChooseItemViewModel::uploadJobReady,
                         [this](std::shared_ptr<UploadJob> job) { m_uploads.push_back(job); });
        QObject::connect(&m_model, &ChooseItemViewModel::alertRequested,
                         [this](const QString &message, const QString &advice) {
                             m_alerts << message;
                             m_advice << advice;
                         });
        QObject::connect(&m_model, &ChooseItemViewModel::closeRequested, [this] { ++m_closes; });
        QObject::connect(&m_model, &ChooseItemViewModel::suggestFolderNamePresented, [this] { ++m_sheets; });
        QObject::connect(&m_model, &ChooseItemViewModel::downloadListRequested, [this] { ++m_downloadLists; });
        m_model.viewDidLoad();
    }

    // Behavior and paths are set before viewWillAppear(), so the model has both when it appears.
    // Leaving out the paths passes nullopt, which is not the same as an empty list.
    void show(TransferBehavior behavior, std::optional<QStringList> paths = std::nullopt)
    {
        m_model.setBehavior(behavior);
        m_model.setUploadPaths(std::move(paths));
        m_model.viewWillAppear();
    }

    // Looks the row up anew on each call. A QModelIndex is not meant to be kept while the tree
    // changes, so fetch it again after expand() or show().
    QModelIndex row(const QString &ID) { return m_model.tree().indexOfID(ID); }

    // Opens a folder as the view would and waits for its children. The parent must already be in
    // the tree, so nested folders are expanded from the top down.
    bool expand(const QString &ID)
    {
        const int before = m_model.tree().rowCount(row(ID));
        m_model.tree().willExpand(row(ID));
        // The fetch is delayed on the model's clock, and a ManualClock moves only when told to.
        // Without this step the wait below would run out.
        m_clock->advance(ChooseItemTreeModel::FetchDelay);
        // Two signs are needed. A folder that turns out to hold one item goes from one loading row
        // to one real row, so its count stays at 1 and only the role of the first row tells; an
        // empty folder goes from 1 to 0.
        return waitUntil([&] {
            const QModelIndex index = row(ID);
            return m_model.tree().rowCount(index) != before ||
                   !m_model.tree().index(0, 0, index).data(ChooseItemTreeModel::IsLoadingRole).toBool();
        });
    }

    void transferTo(const QString &ID)
    {
        m_model.selectionChanged(row(ID));
        m_model.transfer(row(ID));
    }

    // The bodies of the folder creations sent so far.
    std::vector<QJsonObject> folderCreations()
    {
        std::vector<QJsonObject> bodies;
        // The log holds requests whatever their answer, so a refused creation counts too: the name
        // clash test sees 1 entry before the sheet and 2 after it.
        for (const auto &entry : m_service.log().entries()) {
            if (entry.method == QLatin1String("POST") && entry.path == QLatin1String("/folders"))
                bodies.push_back(QJsonDocument::fromJson(entry.body).object());
        }
        return bodies;
    }

    // Makes a real folder with one small file in it and returns its path without a closing slash.
    // Calling it again with the same name is fine: the folder stays and the file is rewritten.
    QString localFolder(const QString &name)
    {
        const QString path = m_scratch.filePath(name);
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/a.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a");
        return path;
    }

    // Useful only after a transfer has started, since an idle model satisfies it at once. For
    // folder uploads isLoading() is already true when transfer() returns.
    bool settled() { return waitUntil([&] { return !m_model.isLoading(); }); }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    QTemporaryDir m_scratch;
    // Kept inside m_scratch, which must be declared before it, so the tests do not touch the
    // user's own settings.
    UserDefaults m_defaults{m_scratch.filePath(QStringLiteral("defaults.ini"))};
    kvt::FerrowRestClient m_rest;
    std::vector<std::shared_ptr<DownloadJob>> m_downloads;
    std::vector<std::shared_ptr<UploadJob>> m_uploads;
    QStringList m_alerts;
    QStringList m_advice; // each alert's informative text
    int m_closes = 0;
    int m_sheets = 0;
    int m_downloadLists = 0;
    ChooseItemViewModel m_model;
};

TEST_F(ChooseItemViewModelTest, TakenFolderNameAsksForTheProposalAndCreateSendsIt)
{
    // Two paths are given, but only the first is used: a single creation, named Photos, reaches
    // the service.
    show(TransferBehavior::upload, QStringList{localFolder(QStringLiteral("Photos")), QStringLiteral("/ignored")});
    transferTo(QStringLiteral("01"));
    EXPECT_TRUE(m_model.isLoading());
    EXPECT_FALSE(m_model.isTransferEnabled());
    ASSERT_TRUE(settled());

    ASSERT_EQ(m_sheets, 1);
    EXPECT_TRUE(m_uploads.empty());
    EXPECT_EQ(m_closes, 0);
    EXPECT_TRUE(m_model.isTransferEnabled());
    ASSERT_EQ(folderCreations().size(), 1u);
    EXPECT_EQ(folderCreations()[0].value("name").toString(), QStringLiteral("Photos"));
    // The tree's row 01 is sent to the service as parent 0, while the sheet below still knows it
    // as 01.
    EXPECT_EQ(folderCreations()[0].value("parent").toObject().value("id").toString(), QStringLiteral("0"));

    SuggestFolderNameViewController &sheet = m_model.suggestFolderNameViewController();
    EXPECT_EQ(sheet.parentID(), QStringLiteral("01"));
    // No view exists to report that the sheet appeared, so the test makes the call itself before
    // reading the field.
    sheet.viewDidAppear();
    EXPECT_EQ(sheet.nameFieldText(), QStringLiteral("Photos (1)"));
    sheet.create();
    ASSERT_TRUE(waitUntil([&] { return m_closes == 1; }));

    ASSERT_EQ(folderCreations().size(), 2u);
    EXPECT_EQ(folderCreations()[1].value("name").toString(), QStringLiteral("Photos (1)"));
    EXPECT_EQ(folderCreations()[1].value("parent").toObject().value("id").toString(), QStringLiteral("0"));
    ASSERT_EQ(m_uploads.size(), 1u);
    EXPECT_EQ(m_uploads[0]->name(), QStringLiteral("Photos (1)"));
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(ChooseItemViewModelTest, CancelInTheSheetMakesNothing)
{
    show(TransferBehavior::upload, QStringList{localFolder(QStringLiteral("Photos"))});
    transferTo(QStringLiteral("01"));
    ASSERT_TRUE(settled());
    ASSERT_EQ(m_sheets, 1);
    m_model.suggestFolderNameViewController().cancel();
    // Lets anything queued by cancel() run first, so that the unchanged counts below mean
    // something. The one creation is the refused first attempt.
    QCoreApplication::processEvents();
    EXPECT_EQ(folderCreations().size(), 1u);
    EXPECT_TRUE(m_uploads.empty());
    EXPECT_EQ(m_closes, 0);
}

// A folder handed over with its closing slash is still created under its own name.
TEST_F(ChooseItemViewModelTest, AFolderPathEndingInASlashKeepsItsName)
{
    show(TransferBehavior::upload, QStringList{localFolder(QStringLiteral("Slides")) + QStringLiteral("/")});
    transferTo(QStringLiteral("01"));
    // An alert ends the wait as well, so a failure shows up with its text below instead of as a
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return m_closes == 1 || !m_alerts.isEmpty(); }));
    ASSERT_EQ(folderCreations().size(), 1u);
    EXPECT_EQ(folderCreations()[0].value("name").toString(), QStringLiteral("Slides"));
    ASSERT_EQ(m_uploads.size(), 1u);
    EXPECT_EQ(m_uploads[0]->name(), QStringLiteral("Slides"));
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ChooseItemViewModelTest, FailedFolderCreationIsShown)
{
    const struct {
        const char *name;
        Fault fault;
    } cases[] = {
        {"forbidden", Fault::on("POST", "/folders")
                          .respondWithJson(403, {{"code", "forbidden_403"}, {"message", "Forbidden"}})
                          .times(1)},
        {"clash without proposal",
         Fault::on("POST", "/folders").respondWithJson(409, {{"code", "item_exists_error"}}).times(1)},
        // Not limited: the network layer sends a request again once when a kept-alive connection closes.
        {"dropped", Fault::on("POST", "/folders").dropConnection()},
    };
    // Alerts and faults are reset for each case, but the sheet, upload and close records are not:
    // they must stay empty through all three.
    for (const auto &c : cases) {
        m_alerts.clear();
        m_service.faults().clear();
        m_service.faults().add(c.fault);
        show(TransferBehavior::upload, QStringList{localFolder(QStringLiteral("Fresh"))});
        transferTo(QStringLiteral("01"));
        ASSERT_TRUE(settled()) << c.name;
        EXPECT_EQ(m_alerts.size(), 1) << c.name;
        EXPECT_EQ(m_sheets, 0) << c.name;
        EXPECT_TRUE(m_uploads.empty()) << c.name;
        EXPECT_EQ(m_closes, 0) << c.name;
        EXPECT_TRUE(m_model.isTransferEnabled()) << c.name;
    }
}

TEST_F(ChooseItemViewModelTest, FileUploadQueuesTheFirstPathOrShowsWhyNot)
{
    QFile file(m_scratch.filePath(QStringLiteral("report.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("report");
    file.close();
    // The order matters because the records add up over both cases. The missing file leaves 0
    // uploads, 0 closes and 1 alert; the real one then brings 1 upload and 1 close, with the alert
    // count still 1.
    const struct {
        QString path;
        bool queued;
    } cases[] = {
        {m_scratch.filePath(QStringLiteral("missing.txt")), false},
        {file.fileName(), true},
    };
    for (const auto &c : cases) {
        // The second path does not exist in either case, so the successful upload also shows that
        // later paths are not looked at.
        show(TransferBehavior::upload, QStringList{c.path, m_scratch.filePath(QStringLiteral("missing.txt"))});
        transferTo(QStringLiteral("01"));
        EXPECT_EQ(m_uploads.size(), c.queued ? 1u : 0u) << c.path.toStdString();
        EXPECT_EQ(m_closes, c.queued ? 1 : 0) << c.path.toStdString();
        EXPECT_EQ(m_alerts.size(), 1) << c.path.toStdString();
    }
    EXPECT_TRUE(folderCreations().empty());
    // The missing file is named, and no network would bring it back: the alert does not advise
    // connecting to one.
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_TRUE(m_alerts.front().contains(QStringLiteral("missing.txt"))) << m_alerts.front().toStdString();
    // A null QString equals an empty one, so this expects exactly one alert with no advice text.
    EXPECT_EQ(m_advice, QStringList{QString()});
    EXPECT_NE(m_advice.front(), L10n::itemTreeRetryAfterConnecting());
}

TEST_F(ChooseItemViewModelTest, DownloadGoesToTheListAndTheChooserStays)
{
    const QString downloads = m_scratch.filePath(QStringLiteral("Downloads"));
    m_model.setDownloadFolder(downloads);
    show(TransferBehavior::download);
    // Each level has to arrive before the rows under it can be found by ID.
    ASSERT_TRUE(expand(QStringLiteral("02")));
    ASSERT_TRUE(expand(QStringLiteral("200")));
    ASSERT_TRUE(expand(QStringLiteral("201")));
    for (const QString &ID : {QStringLiteral("202"), QStringLiteral("201")}) {
        m_model.selectionChanged(row(ID));
        EXPECT_TRUE(m_model.isTransferEnabled());
        m_model.transfer(row(ID));
    }
    ASSERT_EQ(m_downloads.size(), 2u);
    EXPECT_EQ(m_downloads[0]->name(), QStringLiteral("notes-week14.md"));
    EXPECT_EQ(m_downloads[1]->name(), QStringLiteral("Meetings"));
    EXPECT_EQ(m_downloadLists, 2);
    EXPECT_EQ(m_closes, 0);

    // An item already in the list: the list refuses it with its alert, which stays in front of
    // the chooser; the list does not come up over it.
    m_model.selectionChanged(row(QStringLiteral("202")));
    m_model.transfer(row(QStringLiteral("202")));
    EXPECT_EQ(m_downloads.size(), 2u);
    EXPECT_EQ(m_downloadLists, 2);

    // Neither root nor a loading row is something to download.
    for (const QString &ID : {QStringLiteral("01"), QStringLiteral("02")}) {
        m_model.selectionChanged(row(ID));
        EXPECT_FALSE(m_model.isTransferEnabled());
    }
    // Folder 01 was not expanded in this test, so its first child is still the loading row.
    // Transferring it directly, without selecting it, must hand over nothing either.
    m_model.transfer(m_model.tree().index(0, 0, row(QStringLiteral("01"))));
    EXPECT_EQ(m_downloads.size(), 2u);
}

TEST_F(ChooseItemViewModelTest, ClosingForgetsTheUploadPaths)
{
    // The path need not exist, because nothing is transferred.
    show(TransferBehavior::upload, QStringList{QStringLiteral("/tmp/x")});
    m_model.windowWillClose();
    // Checks that the optional holds no value, not that the list in it is empty.
    EXPECT_FALSE(m_model.uploadPaths());
}

} // namespace
} // namespace ferrow::test
