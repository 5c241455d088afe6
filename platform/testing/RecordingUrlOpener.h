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
    bool m_result = true;
};

} // namespace ferrow::test
