#pragma once

#include "core/DistributedNotificationCenter.h"

#include <QStringList>

#include <mutex>

namespace ferrow::test {

// A distributed centre that stays inside the process: it records every post and hands it
// to this centre's observers, as the bus would.
//
//   auto center = std::make_shared<RecordingDistributedNotificationCenter>();
//   DistributedNotificationCenter::setDefaultCenter(center);
//   ... logout() ...
//   EXPECT_TRUE(center->posted().contains("com.brindlecove.ferrow.macos.classic.did.logout"));
class RecordingDistributedNotificationCenter : public DistributedNotificationCenter
{
public:
    bool post(const QString &name) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_posted.append(name);
        }
        deliver(name);
        return true;
    }

    // Plays a post from another process: observers see it, posted() does not.
    void receive(const QString &name) { deliver(name); }

    QStringList posted() const
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_posted;
};

} // namespace ferrow::test
