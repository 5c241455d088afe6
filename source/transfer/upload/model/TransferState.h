#pragma once

#include <QMetaType>
#include <QString>

namespace ferrow {

// A state of a transfer job's machine. Every state is a class of its own with exactly one
// instance (`shared()`), holding nothing of any job: the same object serves every job of its
// kind, and states are compared by identity.
class TransferState
{
public:
    TransferState(const TransferState &) = delete;
    TransferState &operator=(const TransferState &) = delete;

    // The class name without its job prefix and "State", in upper case ("TERMINATING"); log
    // lines name states by it.
    const QString &name() const { return m_name; }
    // The state the machine moves on to when this state's work ended normally; none for the
    // states that are only left by a control (suspended, resuming) or never (terminated).
    virtual const TransferState *next() const = 0;

protected:
    explicit TransferState(QString name)
        : m_name(std::move(name))
    {
    }
    virtual ~TransferState() = default;

private:
    QString m_name;
};

// The states of upload jobs.
class UploadState : public TransferState
{
protected:
    using TransferState::TransferState;
};

// The states of a file upload job; a file job's state is always one of them.
class FileUploadState : public UploadState
{
protected:
    using UploadState::UploadState;
};

// The states of a folder upload job; a folder job's state is always one of them.
class FolderUploadState : public UploadState
{
protected:
    using UploadState::UploadState;
};

#define FERROW_UPLOAD_STATE(Class, Kind)                      \
    class Class final : public Kind                           \
    {                                                         \
    public:                                                   \
        static const Class &shared();                         \
        const TransferState *next() const override;           \
                                                              \
    private:                                                  \
        Class();                                              \
    };

FERROW_UPLOAD_STATE(FileUploadInitialState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadPrecheckingState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadPartitioningState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadStartingState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadRunningState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadStoppingState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadTerminatingState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadTerminatedState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadSuspendingState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadSuspendedState, FileUploadState)
FERROW_UPLOAD_STATE(FileUploadResumingState, FileUploadState)

FERROW_UPLOAD_STATE(FolderUploadInitialState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadScanningState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadPrecheckingState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadCreatingState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadRunningState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadTerminatingState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadTerminatedState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadSuspendingState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadSuspendedState, FolderUploadState)
FERROW_UPLOAD_STATE(FolderUploadResumingState, FolderUploadState)

#undef FERROW_UPLOAD_STATE

// Whether `state` is the one instance of `State`.
template <typename State>
bool isState(const TransferState *state)
{
    return state == &State::shared();
}

} // namespace ferrow

Q_DECLARE_METATYPE(const ferrow::TransferState *)
