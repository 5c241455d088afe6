#include "PartUploadGroup.h"

#include "common/Bundle.h"
#include "extension/ExtensionLogger.h"
#include "common/ObjectStorageError.h"

#include "fileprovider/Task.h"

#include "core/Log.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace ferrow::provider {

using common::ByteRange;
using fileprovider::Result;
using fileprovider::Task;

namespace {

// What the group and its part tasks share; the part tasks only ever add their answer.
struct GroupState
{
    std::mutex mutex;
    std::condition_variable answered;
    std::deque<std::pair<quint32, Result<QString>>> answers;
    std::map<quint32, std::shared_ptr<Task>> running;
    bool cancelled = false;

    void cancelRunning()
    {
        std::vector<std::shared_ptr<Task>> tasks;
        {
            const std::lock_guard lock(mutex);
            cancelled = true;
            for (const auto &[number, task] : running)
                tasks.push_back(task);
        }
        // Outside the lock: a part's cancellation hooks end its transfer, which then answers.
        for (const auto &task : tasks)
            task->cancel();
    }
};

} // namespace

Result<QStringList> PartUploadGroup::run(const std::vector<ByteRange> &plan, const SendPart &sendPart)
{
    const qsizetype count = qsizetype(plan.size());
    // A file of one part (nearly every file) is sent from the caller's own task: no other thread
    // to hand it to and back, and it goes on the connections the caller's thread keeps. The
    // caller's cancellation reaches the transfer as a part task's would.
    if (count == 1) {
        if (Task::currentIsCancelled())
            return common::ObjectStorageError::unexpectedResponse();
        Result<QString> answer = sendPart(1, plan.front());
        if (!answer) {
            LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) %1").arg(answer.error().localizedDescription())));
            return answer.error();
        }
        return QStringList{*answer};
    }
    const auto state = std::make_shared<GroupState>();
    std::map<quint32, QString> etags;
    std::optional<Error> failure;

    fileprovider::CancellationHook callerHook;
    if (const std::shared_ptr<Task> caller = Task::current())
        callerHook = caller->onCancel([weak = std::weak_ptr<GroupState>(state)] {
            if (const auto group = weak.lock())
                group->cancelRunning();
        });

    const auto waitForOne = [&] {
        std::unique_lock lock(state->mutex);
        state->answered.wait(lock, [&] { return !state->answers.empty(); });
        auto [number, answer] = std::move(state->answers.front());
        state->answers.pop_front();
        state->running.erase(number);
        lock.unlock();

        if (answer) {
            LOG_DEBUG(logger()(QStringLiteral("👺 Finish uploading task %1 / %2").arg(number).arg(count)));
            etags.emplace(number, *answer);
            return;
        }
        if (failure)
            return; // a part cancelled because another one failed first
        failure = answer.error();
        LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) %1").arg(failure->localizedDescription())));
        state->cancelRunning();
    };

    for (qsizetype index = 0; index < count && !failure; ++index) {
        const quint32 number = quint32(index + 1);
        const ByteRange range = plan[size_t(index)];
        {
            const std::lock_guard lock(state->mutex);
            if (state->cancelled)
                break;
            state->running.emplace(number, Task::run([state, number, range, sendPart] {
                Result<QString> answer = Task::currentIsCancelled()
                                             ? Result<QString>(common::ObjectStorageError::unexpectedResponse())
                                             : sendPart(number, range);
                const std::lock_guard lock(state->mutex);
                state->answers.emplace_back(number, std::move(answer));
                state->answered.notify_all();
            }));
        }
        LOG_DEBUG(logger()(QStringLiteral("👺 Add uploading task %1 / %2").arg(number).arg(count)));
        if (index >= MaximumInFlight - 1) {
            LOG_DEBUG(logger()(QStringLiteral("👺 Max concurrent, waiting")));
            waitForOne();
        }
    }
    for (;;) {
        {
            const std::lock_guard lock(state->mutex);
            if (state->running.empty())
                break;
        }
        waitForOne();
    }

    if (failure)
        return *failure;
    if (qsizetype(etags.size()) != count) // cancelled before every part was sent
        return common::ObjectStorageError::unexpectedResponse();
    QStringList ordered;
    ordered.reserve(count);
    for (const auto &[number, etag] : etags)
        ordered.append(etag);
    return ordered;
}

} // namespace ferrow::provider
