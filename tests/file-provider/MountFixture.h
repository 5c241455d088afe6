#pragma once

#include "ProviderFixture.h"

#include "mount/kernel/FuseMount.h"
#include "mount/kernel/KernelNotices.h"
#include "mount/upload/WrittenFileStates.h"

#include "testing/ManualClock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>

namespace ferrow::test {

// A path in the mount as the system calls take it.
inline QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// 0, or the errno of a call that answered -1.
inline int errnoOf(int result)
{
    return result < 0 ? errno : 0;
}

// The provider's fixture with its domain started and mounted through FUSE under the test's
// scratch folder. A case is skipped where /dev/fuse or fusermount3 is missing, or where the
// mount itself fails; teardown unmounts whatever happened.
class MountFixture : public ProviderFixture
{
protected:
    // The bound of a wait for what the mount does: only a guard against a hang, never a measure
    // of speed. A copy into the mount under faults takes many times longer on a machine loaded
    // with builds than on a quiet one; the program's CTest bound leaves room for it. Longer than
    // the ceiling of scaled bounds (TestSupport.h), so only a sanitizer build lengthens it.
    static constexpr std::chrono::minutes Guard{5};
    static constexpr int GuardMs = int(std::chrono::milliseconds(Guard).count());

    void SetUp() override
    {
        QString reason;
        if (!provider::FuseMount::isAvailable(&reason))
            FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
        ProviderFixture::SetUp();
        m_noticesUnderLock = provider::mount::kernel::noticesUnderLock();
        m_refusedMoves = provider::mount::written::refusedMoves();
        m_host = startHost();
        ASSERT_TRUE(m_host);
        mountDomain();
    }
    void TearDown() override
    {
        if (m_mount)
            m_mount->unmount();
        m_mount.reset();
        // A notice to the kernel under a lock a request takes can stop the whole mount.
        EXPECT_EQ(provider::mount::kernel::noticesUnderLock(), m_noticesUnderLock)
            << "the mount told the kernel something while holding a lock its requests take";
        // A written file asked for a move between its states that they do not allow.
        EXPECT_EQ(provider::mount::written::refusedMoves(), m_refusedMoves)
            << "a written file was asked to move between states that do not follow each other (see the log)";
        if (m_host) {
            m_host->invalidate();
            ProviderFixture::TearDown();
        }
    }

    // Mounts the started domain (m_host), through startMount().
    virtual void mountDomain() = 0;

    // Mounts `mount` at the scratch folder `name`, polling on the test's clock. Where the machine
    // cannot mount, the case is skipped: the caller returns when IsSkipped().
    void startMount(std::unique_ptr<provider::FuseMount> mount, const QString &name)
    {
        m_folder = scratchDir(name);
        m_mount = std::move(mount);
        configure(*m_mount);
        QString why;
        if (!m_mount->mount(m_folder, &why))
            FERROW_SKIP_OR_FAIL_WITHOUT("cannot mount here: " + why.toStdString());
    }

    // The cases' settings of a mount, set before it mounts: polling on the test's clock, and an
    // upload that failed goes again soon (the cases wait for conditions, not for time).
    void configure(provider::FuseMount &mount)
    {
        mount.setPollInterval(std::chrono::seconds(30), m_clock);
        mount.setUploadRetry(m_retryFirst, m_retryMost);
        mount.setUploadDelay(m_uploadDelay);
    }

    // The name of the root's folder `id` ("01": the signed-in user's own folder); empty when the
    // root has none.
    QString rootFolderName(fileprovider::DomainHost &host, const QString &id)
    {
        for (const auto &item : listAll(host, fileprovider::ItemIdentifier::rootContainer())) {
            if (item->itemIdentifier().rawValue() == id)
                return item->filename();
        }
        return {};
    }

    // A file-system call made on a thread of its own while this (the main) thread carries the
    // provider's network.
    template <class Fn>
    auto onThread(Fn fn)
    {
        auto future = std::async(std::launch::async, fn);
        EXPECT_TRUE(
            waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Guard));
        return future.get();
    }

    // Waits until what was closed in `mount` (the fixture's when none) is on the service: a
    // close answers once the contents are on the local disk, and the upload goes on behind it.
    void waitForUploads(provider::FuseMount *mount = nullptr)
    {
        provider::FuseMount *waited = mount ? mount : m_mount.get();
        ASSERT_TRUE(waited);
        ASSERT_TRUE(waitUntil([&] { return waited->pendingUploads().files == 0; }, Guard)) << "the uploads did not drain";
    }

    // Waits, when `m_readsAfterUploads`, for what was closed in the fixture's mount to be on the
    // service, so that what a test reads of the service is what the closes made.
    void settleUploads()
    {
        if (m_readsAfterUploads && m_mount) {
            // What another account wrote waits for it, and never drains here.
            EXPECT_TRUE(waitUntil([&] {
                const auto pending = m_mount->pendingUploads();
                return pending.files == pending.otherAccounts;
            }, Guard)) << "the uploads did not drain";
        }
    }

    // A GET of the service's API as the signed-in user, once the uploads settled: its JSON
    // object, empty unless 200.
    QJsonObject serviceGet(const QString &path)
    {
        settleUploads();
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get(path.toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
        return answer && answer->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object() : QJsonObject();
    }
    // A file's current contents on the service, through its download URL; empty when none.
    QByteArray serviceContents(const QString &id)
    {
        const QUrl url(serviceGet(QStringLiteral("/files/%1/token").arg(id)).value(QStringLiteral("url")).toString());
        httplib::Client client(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
        const auto answer = client.Get(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
        return answer && answer->status == 200 ? QByteArray::fromStdString(answer->body) : QByteArray();
    }

    std::shared_ptr<fileprovider::DomainHost> m_host;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::unique_ptr<provider::FuseMount> m_mount;
    QString m_folder;
    // Whether reads of the service wait for the fixture's mount's uploads (settleUploads);
    // off in a case that looks at the service while an upload is held.
    bool m_readsAfterUploads = true;
    // The wait between a close and its upload: none, so that the cases meet uploads under way
    // where a program's next step comes; a case of the mount's own wait sets it before SetUp.
    std::chrono::milliseconds m_uploadDelay{0};
    // The waits before an upload that failed goes again: the first, and the longest.
    std::chrono::milliseconds m_retryFirst{100};
    std::chrono::milliseconds m_retryMost{800};
    quint64 m_noticesUnderLock = 0;
    quint64 m_refusedMoves = 0;
};

} // namespace ferrow::test
