#pragma once

#include "transfer/upload/model/TransferState.h"

#include <QString>
#include <QThread>

#include <algorithm>
#include <initializer_list>

// Small pieces the file and folder upload jobs share.
namespace ferrow::upload_job {

// Requests without a value answer with this.
struct Nothing
{
};

// The current thread, as the jobs' log lines name it.
inline QString threadNumber()
{
    return QString::number(quintptr(QThread::currentThreadId()));
}

inline bool isOneOf(const TransferState *state, std::initializer_list<const TransferState *> states)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace ferrow::upload_job
