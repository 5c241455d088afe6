#pragma once

namespace ferrow {

// Which way a transfer window works: the remote item chooser and the transfer list take it.
enum class TransferBehavior { download, upload };

} // namespace ferrow
