#include "WrittenFile.h"

// The states of a written file and the moves between them: the only place either changes.

#include <atomic>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

namespace written {

namespace {
std::atomic<quint64> s_refused{0};
} // namespace

bool allowed(Stage from, Stage to)
{
    switch (from) {
    case Stage::idle:
        // start(): a look at the service first, or the hash to wait for, or the request.
        return to == Stage::checking || to == Stage::waitingForHash || to == Stage::sending;
    case Stage::checking:
        // The look answered: on to the request (or the hash); or it found the contents stored
        // already, or could not tell, which ends the upload.
        return to == Stage::waitingForHash || to == Stage::sending || to == Stage::finishing;
    case Stage::waitingForHash:
        // The hash caught up; or the upload was cancelled before any request.
        return to == Stage::sending || to == Stage::finishing;
    case Stage::sending:
        // Made again from the start when the contents changed while it was made; its progress
        // known; or answered at once (another account's file, a request that failed).
        return to == Stage::sending || to == Stage::running || to == Stage::finishing;
    case Stage::running:
        return to == Stage::finishing;
    case Stage::finishing:
        // Once more after a move that followed a creation; then over.
        return to == Stage::finishing || to == Stage::idle;
    }
    return false;
}

bool allowed(Fate from, Fate to)
{
    switch (from) {
    case Fate::wanted:
        return to == Fate::givenUp || to == Fate::removed;
    case Fate::givenUp:
        // Refused once more (its close, then the upload behind it); removed by the user after.
        return to == Fate::givenUp || to == Fate::removed;
    case Fate::removed:
        return to == Fate::removed;
    }
    return false;
}

const char *nameOf(Stage stage)
{
    switch (stage) {
    case Stage::idle:
        return "idle";
    case Stage::checking:
        return "checking";
    case Stage::waitingForHash:
        return "waiting for the hash";
    case Stage::sending:
        return "sending";
    case Stage::running:
        return "running";
    case Stage::finishing:
        return "finishing";
    }
    return "?";
}

const char *nameOf(Fate fate)
{
    switch (fate) {
    case Fate::wanted:
        return "wanted";
    case Fate::givenUp:
        return "given up";
    case Fate::removed:
        return "removed";
    }
    return "?";
}

quint64 refusedMoves()
{
    return s_refused.load();
}

} // namespace written

void WrittenFile::moveTo(Stage to)
{
    if (!written::allowed(m_stage, to)) {
        ++written::s_refused;
        TLOG_ERROR(QStringLiteral("the upload of %1 does not go from %2 to %3: it stays %2")
                       .arg(currentName(), QLatin1String(written::nameOf(m_stage)), QLatin1String(written::nameOf(to))));
        return;
    }
    m_stage = to;
}

void WrittenFile::endAs(Fate to)
{
    if (!written::allowed(m_fate, to)) {
        ++written::s_refused;
        TLOG_ERROR(QStringLiteral("%1 does not go from %2 to %3: it stays %2")
                       .arg(currentName(), QLatin1String(written::nameOf(m_fate)), QLatin1String(written::nameOf(to))));
        return;
    }
    m_fate = to;
}

} // namespace ferrow::provider::mount
