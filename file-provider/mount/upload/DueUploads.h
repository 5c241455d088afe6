#pragma once

// The uploads behind closes, waiting for the delay after their close (FuseMount::State::
// uploadDelay). Private to the mount library.

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ferrow::provider::mount {

class WrittenFile;

// Every close waits the same delay, so the files come due in the order they were closed: they
// wait here in that order, each as its time and a weak pointer to it (24 bytes), and one entry of
// the mount's timer (RetryTimer, some 90 bytes an entry) waits for the first of them. Thousands
// of files wait while the service is slow. A delay changed meanwhile puts a file among the others
// by its time. hurry() makes every file that waits due at once, as RetryTimer::hurry() does for
// its own entries (the service is back): called before that, it has the timer's entry for the
// queue run now too. Its lock is taken alone; only the timer's own is taken under it.
class DueUploads
{
public:
    using Clock = std::chrono::steady_clock;

    // The file comes due at `at`. When no entry of the timer waits for the queue, `arm(at)` sets
    // one, under the queue's lock (so that a hurry() meanwhile finds it set); so it does for a
    // file that goes before the first (a delay shortened meanwhile): the entry set for the first
    // then finds nothing due, or sets one more, and does no harm.
    template<typename Arm>
    void add(Clock::time_point at, std::weak_ptr<WrittenFile> file, Arm &&arm)
    {
        std::lock_guard lock(m_mutex);
        const bool first = m_due.empty() || at < m_due.front().at;
        const auto later = [](Clock::time_point time, const Due &due) { return time < due.at; };
        if (m_due.empty() || m_due.back().at <= at)
            m_due.push_back(Due{at, std::move(file)});
        else
            m_due.insert(std::upper_bound(m_due.begin(), m_due.end(), at, later), Due{at, std::move(file)});
        if (!std::exchange(m_armed, true) || first)
            arm(at);
    }

    // The files due by `now`, in their order, for the timer's entry that waited for the first of
    // them: `arm(time)` sets the next one, under the queue's lock, when files still wait.
    template<typename Arm>
    std::vector<std::weak_ptr<WrittenFile>> takeDue(Clock::time_point now, Arm &&arm)
    {
        std::vector<std::weak_ptr<WrittenFile>> due;
        std::lock_guard lock(m_mutex);
        while (!m_due.empty() && m_due.front().at <= now) {
            due.push_back(std::move(m_due.front().file));
            m_due.pop_front();
        }
        m_armed = !m_due.empty();
        if (m_armed)
            arm(m_due.front().at);
        else
            m_due.shrink_to_fit(); // a burst's blocks go with it
        return due;
    }

    // Everything that waits is due now.
    void hurry()
    {
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        for (Due &due : m_due)
            due.at = std::min(due.at, now);
    }

    // Drops what waits (the mount stops, and its timer with it: the store keeps the files).
    void clear()
    {
        std::deque<Due> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_due);
        m_armed = false;
    }

private:
    struct Due
    {
        Clock::time_point at;
        std::weak_ptr<WrittenFile> file;
    };
    std::mutex m_mutex;
    std::deque<Due> m_due;
    bool m_armed = false; // an entry of the timer waits for the first of m_due
};

} // namespace ferrow::provider::mount
