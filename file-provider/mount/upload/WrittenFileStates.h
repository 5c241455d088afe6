#pragma once

// The states of a file written through the mount (WrittenFile), and the moves between them.
// Private to the mount library.

#include <QtGlobal>

namespace ferrow::provider::mount::written {

// Where the file's upload stands. One upload at a time: it starts from `idle` and ends in `idle`,
// after which the next one (of contents changed while it went) may start at once.
//   idle            no upload under way: being written, or closed and waiting in the store (for
//                   the delay after the close, a try again, or its account), or stored
//   checking        asking the service first: whether the item still holds the contents the
//                   change started from, or whether a run before stored this new file already
//   waitingForHash  the hash of what was written in order is still catching up with the writes
//   sending         the request is being made; its progress is not known yet
//   running         the request runs: a cancellation goes through its progress
//   finishing       the service answered (or the upload ended without a request); a new file
//                   moved or removed meanwhile follows first
enum class Stage { idle, checking, waitingForHash, sending, running, finishing };

// What becomes of the file, whatever its upload does: wanted (written, waiting, stored); given up
// (a new file the service refused, or whose contents a failed write spoilt: it never goes up, and
// takes no more bytes); or removed by the user (written on while open, as on a disk, and never
// stored; an item a creation made meanwhile is removed). It only goes forward. A removed file's
// upload may still be under way, being cancelled: the two are apart.
enum class Fate { wanted, givenUp, removed };

// Whether the file may move from one to the other.
bool allowed(Stage from, Stage to);
bool allowed(Fate from, Fate to);
const char *nameOf(Stage stage);
const char *nameOf(Fate fate);

// The moves refused since the process began: each is a fault of the code that asked for it, and
// was logged with the file's name (tests expect none).
quint64 refusedMoves();

} // namespace ferrow::provider::mount::written
