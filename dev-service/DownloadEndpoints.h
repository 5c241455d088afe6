#pragma once

#include <QtGlobal>

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;
class DevServiceState;

// Downloads: a file's download token (GET /files/{id}/token; the URL in the answer is the
// permission), the download URL itself (GET /download/{token}, no bearer: "Range: bytes=N-" is
// answered with 206 and Content-Range, a range past the end with 416 and "bytes */size") and
// the file's SHA-1 (GET /files/{id}/hash, lower-case hex). Bodies and hashes are read from the
// file on disk piece by piece, so files of any size cost little memory.
//
// Switches of a running service for tests and trials (also POST /dev/downloads with
// {"bytes_per_second": n, "ignores_range": bool}):
//  - a download body that trickles at n bytes a second (0: as fast as it goes);
//  - a server that cannot serve ranges: 200 and the whole file whatever the Range says.
// The faults of the FaultInjector (a status, a delay, a hang-up mid-body, another hash) apply
// as to every route.
class DownloadEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);

    static void setBytesPerSecond(DevServiceState &state, qint64 bytesPerSecond);
    static void setIgnoresRange(DevServiceState &state, bool ignores);
};

} // namespace ferrow::dev
