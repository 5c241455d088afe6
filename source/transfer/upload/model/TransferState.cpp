#include "TransferState.h"

namespace ferrow {

// The instances live for the whole process (never destroyed, so that a job finishing while
// the program exits still finds its states). A successor is named by its class and made on
// first use.
#define FERROW_UPLOAD_STATE_DEFINITION(Class, Kind, Name, Next) \
    Class::Class()                                              \
        : Kind(QStringLiteral(Name))                            \
    {                                                           \
    }                                                           \
    const Class &Class::shared()                                \
    {                                                           \
        static const Class *const instance = new Class;         \
        return *instance;                                       \
    }                                                           \
    const TransferState *Class::next() const                    \
    {                                                           \
        return Next;                                            \
    }

#define FERROW_FILE_STATE(Class, Name, Next) FERROW_UPLOAD_STATE_DEFINITION(Class, FileUploadState, Name, Next)
#define FERROW_FOLDER_STATE(Class, Name, Next) FERROW_UPLOAD_STATE_DEFINITION(Class, FolderUploadState, Name, Next)
#define FERROW_NEXT(Class) (&Class::shared())

FERROW_FILE_STATE(FileUploadInitialState, "INITIAL", FERROW_NEXT(FileUploadPrecheckingState))
FERROW_FILE_STATE(FileUploadPrecheckingState, "PRECHECKING", FERROW_NEXT(FileUploadPartitioningState))
FERROW_FILE_STATE(FileUploadPartitioningState, "PARTITIONING", FERROW_NEXT(FileUploadStartingState))
FERROW_FILE_STATE(FileUploadStartingState, "STARTING", FERROW_NEXT(FileUploadRunningState))
FERROW_FILE_STATE(FileUploadRunningState, "RUNNING", FERROW_NEXT(FileUploadStoppingState))
FERROW_FILE_STATE(FileUploadStoppingState, "STOPPING", FERROW_NEXT(FileUploadTerminatingState))
FERROW_FILE_STATE(FileUploadTerminatingState, "TERMINATING", FERROW_NEXT(FileUploadTerminatedState))
FERROW_FILE_STATE(FileUploadTerminatedState, "TERMINATED", nullptr)
FERROW_FILE_STATE(FileUploadSuspendingState, "SUSPENDING", FERROW_NEXT(FileUploadSuspendedState))
FERROW_FILE_STATE(FileUploadSuspendedState, "SUSPENDED", nullptr)
FERROW_FILE_STATE(FileUploadResumingState, "RESUMING", nullptr)

FERROW_FOLDER_STATE(FolderUploadInitialState, "INITIAL", FERROW_NEXT(FolderUploadScanningState))
FERROW_FOLDER_STATE(FolderUploadScanningState, "SCANNING", FERROW_NEXT(FolderUploadPrecheckingState))
FERROW_FOLDER_STATE(FolderUploadPrecheckingState, "PRECHECKING", FERROW_NEXT(FolderUploadCreatingState))
FERROW_FOLDER_STATE(FolderUploadCreatingState, "CREATING", FERROW_NEXT(FolderUploadRunningState))
FERROW_FOLDER_STATE(FolderUploadRunningState, "RUNNING", FERROW_NEXT(FolderUploadTerminatingState))
FERROW_FOLDER_STATE(FolderUploadTerminatingState, "TERMINATING", FERROW_NEXT(FolderUploadTerminatedState))
FERROW_FOLDER_STATE(FolderUploadTerminatedState, "TERMINATED", nullptr)
FERROW_FOLDER_STATE(FolderUploadSuspendingState, "SUSPENDING", FERROW_NEXT(FolderUploadSuspendedState))
FERROW_FOLDER_STATE(FolderUploadSuspendedState, "SUSPENDED", nullptr)
FERROW_FOLDER_STATE(FolderUploadResumingState, "RESUMING", nullptr)

#undef FERROW_NEXT
#undef FERROW_FOLDER_STATE
#undef FERROW_FILE_STATE
#undef FERROW_UPLOAD_STATE_DEFINITION

} // namespace ferrow
