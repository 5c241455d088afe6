#pragma once

#include "Sha1Stream.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrow {

// Feeds a Sha1Stream on a thread of its own while the caller goes on: a SHA-1 costs about as much
// as receiving and writing the same bytes together, so taken in line it sets the pace of a
// transfer. The caller fills the pieces handed out here (a fixed few, so the bytes waiting for
// the digest stay bounded) and hands each back; the digest takes them in that order.
//
// One thread fills and hands back; `digest` is the pipeline's from the first piece until
// finish() returned (or the pipeline is gone) and must not be touched meanwhile.
class Sha1Pipeline
{
public:
    static constexpr int DefaultPieces = 4;

    Sha1Pipeline(Sha1Stream &digest, qsizetype pieceSize, int pieces = DefaultPieces);
    // Leaves the pieces still waiting out of the digest: a pipeline given up on ends at once.
    ~Sha1Pipeline();
    Sha1Pipeline(const Sha1Pipeline &) = delete;
    Sha1Pipeline &operator=(const Sha1Pipeline &) = delete;

    qsizetype pieceSize() const { return m_pieceSize; }

    // The piece to fill next, pieceSize() bytes; waits while every piece waits for the digest.
    // The same piece until add() hands it over.
    char *piece();
    // Hands over the first `length` bytes of the current piece.
    void add(qsizetype length);
    // Waits until every byte handed over is in the digest.
    void finish();

private:
    void run();

    Sha1Stream &m_digest;
    const qsizetype m_pieceSize;
    std::vector<QByteArray> m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_queued;   // a piece was handed over, or the pipeline stops
    std::condition_variable m_digested; // a piece went into the digest
    std::deque<std::pair<size_t, qsizetype>> m_waiting; // piece, length
    size_t m_next = 0;                  // the piece the caller fills
    bool m_busy = false;                // the digest is taking a piece
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace ferrow
