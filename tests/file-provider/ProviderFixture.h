#pragma once

#include "common/FerrowBackend.h"
#include "common/MultiPartUploadParameter.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"
#include "extension/Extension.h"
#include "extension/FerrowItemCache.h"
#include "extension/MultipartUpload.h"
#include "extension/VolumeStore.h"

#include "fileprovider/DomainHost.h"
#include "fileprovider/Enumeration.h"
#include "fileprovider/Manager.h"
#include "fileprovider/ProcessExit.h"
#include "fileprovider/Task.h"

#include "KVTOAuthCredential.h"
#include "ScopedDevService.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::test {

// Writes the environment table with "local" at the service's host, and points the provider at it.
inline void writeBackends(const QString &localHost)
{
    const QString path = scratchDir(QStringLiteral("backends")) + QStringLiteral("/backends.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{
                                 {QStringLiteral("local"), QJsonObject{{QStringLiteral("host"), localHost}, {QStringLiteral("scheme"), QStringLiteral("http")}}},
                                 {QStringLiteral("staging"), QJsonObject{{QStringLiteral("host"), QStringLiteral("staging.ferrow.jp")}}},
                                 {QStringLiteral("production"), QJsonObject{{QStringLiteral("host"), QStringLiteral("ferrow.jp")}}},
                                 {QStringLiteral("test"), QJsonObject{{QStringLiteral("host"), QStringLiteral("test.ferrow.jp")}}},
                             })
                   .toJson());
    file.close();
    qputenv(common::FerrowBackend::ConfigurationVariable, QFile::encodeName(path));
}

// One page of a listing as the system received it.
class RecordingPageObserver : public fileprovider::EnumerationObserver
{
public:
    explicit RecordingPageObserver(std::optional<int> pageSize = std::nullopt)
        : m_pageSize(pageSize)
    {
    }
    std::optional<int> suggestedPageSize() const override { return m_pageSize; }
    void didEnumerateItems(const std::vector<fileprovider::ItemPtr> &items) override
    {
        std::lock_guard lock(m_mutex);
        ++didEnumerateCalls;
        this->items.insert(this->items.end(), items.begin(), items.end());
    }
    void lastPageAsked() override
    {
        std::lock_guard lock(m_mutex);
        lastPageAskedWith.push_back(didEnumerateCalls);
    }
    void finishEnumeratingUpToPage(const std::optional<fileprovider::Page> &page) override
    {
        std::lock_guard lock(m_mutex);
        nextPage = page;
        ++finishes;
    }
    void finishEnumeratingWithError(const Error &e) override
    {
        std::lock_guard lock(m_mutex);
        error = e;
        ++finishes;
    }
    bool wait() { return waitUntil([this] { std::lock_guard lock(m_mutex); return finishes > 0; }); }
    // lastPageAskedWith, while the page may still be on its way.
    std::vector<int> lastPageAskedSoFar()
    {
        std::lock_guard lock(m_mutex);
        return lastPageAskedWith;
    }

    std::vector<fileprovider::ItemPtr> items;
    std::optional<fileprovider::Page> nextPage;
    std::optional<Error> error;
    int didEnumerateCalls = 0;
    int finishes = 0;
    std::vector<int> lastPageAskedWith; // didEnumerateCalls at each lastPageAsked

private:
    std::optional<int> m_pageSize;
    std::mutex m_mutex;
};

class RecordingChangeObserver : public fileprovider::ChangeObserver
{
public:
    void didUpdateItems(const std::vector<fileprovider::ItemPtr> &items) override
    {
        std::lock_guard lock(m_mutex);
        updated.insert(updated.end(), items.begin(), items.end());
        calls.append(QStringLiteral("update"));
    }
    void didDeleteItemsWithIdentifiers(const std::vector<fileprovider::ItemIdentifier> &identifiers) override
    {
        std::lock_guard lock(m_mutex);
        deleted.insert(deleted.end(), identifiers.begin(), identifiers.end());
        calls.append(QStringLiteral("delete"));
    }
    void finishEnumeratingChangesUpToSyncAnchor(const fileprovider::SyncAnchor &a, bool more) override
    {
        std::lock_guard lock(m_mutex);
        anchor = a;
        moreComing = more;
        calls.append(QStringLiteral("finish"));
    }
    void finishEnumeratingWithError(const Error &e) override
    {
        std::lock_guard lock(m_mutex);
        error = e;
        calls.append(QStringLiteral("error"));
    }
    bool wait()
    {
        return waitUntil([this] {
            std::lock_guard lock(m_mutex);
            return calls.contains(QStringLiteral("finish")) || calls.contains(QStringLiteral("error"));
        });
    }
    QStringList deletedIdentifiers() const
    {
        QStringList ids;
        for (const auto &id : deleted)
            ids.append(id.rawValue());
        return ids;
    }
    QStringList updatedIdentifiers() const
    {
        QStringList ids;
        for (const auto &item : updated)
            ids.append(item->itemIdentifier().rawValue());
        return ids;
    }

    std::vector<fileprovider::ItemPtr> updated;
    std::vector<fileprovider::ItemIdentifier> deleted;
    std::optional<fileprovider::SyncAnchor> anchor;
    std::optional<Error> error;
    bool moreComing = true;
    QStringList calls;

private:
    std::mutex m_mutex;
};

// The local service, the demo user signed in to FerrowOSX (the shared credential written) and
// registered by the sync application (the current user recorded, the domain added, the only one
// registered), and a fresh process-wide item cache and volume store.
class ProviderFixture : public ::testing::Test
{
protected:
    static constexpr double RetryDelayScale = 0.01;

    void SetUp() override
    {
        // The domain registry is the user's, kept on disk: each case starts without the domains
        // (and their temporary folders) that the cases before it registered.
        for (const fileprovider::Domain &registered : fileprovider::Manager::domains())
            ASSERT_FALSE(fileprovider::Manager::remove(registered)) << registered.identifier.toStdString();
        m_previousKeychain = Keychain::shared().backend();
        Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
        m_center = std::make_shared<RecordingDistributedNotificationCenter>();
        DistributedNotificationCenter::setDefaultCenter(m_center);
        fileprovider::ProcessExit::setHandler([this](int status) {
            m_lastExitStatus = status;
            ++m_exitCount;
        });
        writeBackends(m_service.host());
        // Requests that failed in a way that may pass go again after a few milliseconds, not
        // seconds.
        common::WebConnection::setRetryDelayScale(RetryDelayScale);
        provider::VolumeStore::shared().removeAll();
        provider::FerrowItemCache::shared().removeAllObjects();
        signIn(m_service.demoLogin());
    }

    void TearDown() override
    {
        // A case may have changed the waits: the next program or case starts from the real ones.
        common::WebConnection::setRetryDelayScale(1.0);
        fileprovider::ProcessExit::setHandler(nullptr);
        DistributedNotificationCenter::setDefaultCenter(nullptr);
        Keychain::shared().setBackend(m_previousKeychain);
    }

    fileprovider::Domain domain() const { return {m_service.host(), m_service.host()}; }

    // Writes the shared credential of `login`, as the main program does when they sign in.
    void storeCredential(const QString &login)
    {
        const auto grant = m_service.signIn(login);
        kvt::FerrowCredential::setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                                     QDateTime::currentDateTimeUtc().addSecs(3600), grant.login),
                                             m_service.host());
    }

    // Signs `login` in (the shared credential) and records them as the current user.
    void signIn(const QString &login)
    {
        storeCredential(login);
        common::OAuthManager::shared().reloadCredential();
        auto user = common::KVTUser::decode(userJson(login));
        ASSERT_TRUE(user.ok());
        common::SharedContainer::setCurrentUser(*user);
        ASSERT_FALSE(fileprovider::Manager::add(domain()));
    }

    QJsonObject userJson(const QString &login)
    {
        const auto user = m_service.state().user(login);
        return QJsonObject{{QStringLiteral("id"), user->value(QStringLiteral("id"))},
                           {QStringLiteral("login"), login},
                           {QStringLiteral("name"), user->value(QStringLiteral("name"))},
                           {QStringLiteral("role"), user->value(QStringLiteral("role"))}};
    }

    std::shared_ptr<provider::Extension> makeExtension()
    {
        auto made = provider::Extension::make(domain());
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().localizedDescription().toStdString());
        return made.ok() ? made.value() : nullptr;
    }

    std::shared_ptr<fileprovider::DomainHost> startHost()
    {
        auto host = fileprovider::DomainHost::start(domain(), provider::Extension::makeExtension);
        EXPECT_TRUE(host.ok());
        return host.ok() ? host.value() : nullptr;
    }

    // Lists a container to its end through the system's side; the items, or the error.
    std::vector<fileprovider::ItemPtr> listAll(fileprovider::DomainHost &host, const fileprovider::ItemIdentifier &container,
                                              std::optional<int> pageSize = std::nullopt, std::optional<Error> *error = nullptr)
    {
        std::atomic<bool> done{false};
        std::vector<fileprovider::ItemPtr> result;
        std::optional<Error> failure;
        host.list(container, pageSize, [&](const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &e) {
            result = items;
            failure = e;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        if (error)
            *error = failure;
        else
            EXPECT_FALSE(failure) << failure->debugDescription().toStdString();
        return result;
    }

    // A folder made through the service as a web client makes it (nothing tells the system);
    // its identifier, empty when it could not be made.
    QString makeServiceFolder(const QString &name, const QString &parent)
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto made = client.Post("/folders", {{"Authorization", m_service.bearerHeader().toStdString()}},
                                      QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                                {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}})
                                          .toJson()
                                          .toStdString(),
                                      "application/json");
        EXPECT_TRUE(made && made->status / 100 == 2) << (made ? made->body : "no answer");
        if (!made || made->status / 100 != 2)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(made->body)).object().value(QStringLiteral("id")).toVariant().toString();
    }

    // Fills a folder with `count` empty files through the service's development route.
    void fill(const QString &folder, int count, const QString &login = {})
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        client.set_read_timeout(60);
        const httplib::Headers headers{{"Authorization", m_service.bearerHeader(login).toStdString()}};
        const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("count"), count}})
                                     .toJson(QJsonDocument::Compact)
                                     .toStdString();
        const auto result = client.Post("/dev/fill", headers, body, "application/json");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
    }

    // A new file of the signed-in user's own folder with these contents, uploaded as the
    // provider uploads; its identifier (empty after a failure).
    QString upload(const QString &name, const QByteArray &bytes)
    {
        return upload(common::MultiPartUploadParameter::newFile(QStringLiteral("0"), name), bytes);
    }
    // New contents of a file.
    QString upload(const common::MultiPartUploadParameter &requests, const QByteArray &bytes)
    {
        QTemporaryDir sources;
        const QString source = sources.filePath(QStringLiteral("source"));
        QFile file(source);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const common::WebConnection connection(QUrl(m_service.apiBaseUrl()));
        std::optional<fileprovider::Result<common::KVTItem>> item;
        const auto task = fileprovider::Task::run([&] {
            item.emplace(provider::MultipartUpload::upload(connection, requests, source, std::nullopt, fileprovider::Progress::make()));
        });
        EXPECT_TRUE(waitUntil([&] { return task->isFinished(); }));
        EXPECT_TRUE(item && item->ok()) << (item && !item->ok() ? item->error().debugDescription().toStdString() : "");
        return item && item->ok() ? (*item)->identifier : QString();
    }

    // Requests of the service's log for a path, as "offset:limit" of their queries, by offset:
    // two pages of a listing may be on their way at once and reach the service in either order.
    QStringList pagesAsked(const QString &folder)
    {
        std::vector<std::pair<qint64, QString>> pages;
        for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/folders/%1/children").arg(folder))) {
            const QString offset = request.queryValue(QStringLiteral("offset"));
            pages.emplace_back(offset.toLongLong(), offset + QLatin1Char(':') + request.queryValue(QStringLiteral("limit")));
        }
        std::stable_sort(pages.begin(), pages.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList asked;
        for (const auto &page : pages)
            asked.append(page.second);
        return asked;
    }

    dev::ScopedDevService m_service;
    std::shared_ptr<RecordingDistributedNotificationCenter> m_center;
    std::atomic<int> m_exitCount{0};
    std::atomic<int> m_lastExitStatus{-1};
    std::shared_ptr<KeychainBackend> m_previousKeychain;
};

inline QStringList identifiersOf(const std::vector<fileprovider::ItemPtr> &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item->itemIdentifier().rawValue());
    return ids;
}

inline QStringList namesOf(const std::vector<fileprovider::ItemPtr> &items)
{
    QStringList names;
    for (const auto &item : items)
        names.append(item->filename());
    return names;
}

} // namespace ferrow::test
