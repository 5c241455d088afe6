#pragma once

#include "core/UserNotifications.h"

#include <QList>

namespace ferrow::test {

// Records the notices it is given instead of showing them; click() plays the user clicking one.
//
//   auto notifications = std::make_shared<RecordingUserNotifications>();
//   UserNotifications::setShared(notifications);
class RecordingUserNotifications : public UserNotifications
{
public:
    void deliver(const UserNotification &notification) override { m_delivered.append(notification); }

    const QList<UserNotification> &delivered() const { return m_delivered; }
    void clear() { m_delivered.clear(); }

    void click(const UserNotification &notification) { activate(notification); }

private:
    QList<UserNotification> m_delivered;
};

} // namespace ferrow::test
