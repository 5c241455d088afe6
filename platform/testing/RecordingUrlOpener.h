#pragma once

#include "core/UrlOpener.h"

#include <QList>

#include <mutex>

namespace ferrow::test {

// Records the URLs it is asked to open instead of opening them.
class RecordingUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        std::lock_guard lock(m_mutex);
        m_urls.append(url);
        return m_result;
    }

    // Recorded with the others, and also here.
    bool openCarryingSecret(const QUrl &url) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_secretUrls.append(url);
        }
        return open(url);
    }

    QList<QUrl> secretUrls() const
    {
        std::lock_guard lock(m_mutex);
        return m_secretUrls;
    }

    QList<QUrl> urls() const
    {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

    // What open() answers (true unless set).
    void setResult(bool result)
    {
        std::lock_guard lock(m_mutex);
        m_result = result;
    }

private:
    mutable std::mutex m_mutex;
    QList<QUrl> m_urls;
    QList<QUrl> m_secretUrls;
    bool m_result = true;
};

} // namespace ferrow::test
