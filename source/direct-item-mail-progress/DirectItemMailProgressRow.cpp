/*
 * Turns the byte counts and state signals of one mail operation into the text, bar fraction and
 * busy flag that a view reads. configure() takes a snapshot of the operation's stored state and
 * then connects to its signals; the handlers update the same members and emit changed(). Byte
 * reports go through showProgress(), which limits how often a partial state is shown, while
 * finishedChanged() and executingChanged() bring the end. The operation is held weakly, so a row
 * does not keep it alive.
 */
#include "DirectItemMailProgressRow.h"

#include "support/localization/L10n.h"

#include <QLocale>

namespace ferrow {

// m_lastUpdateTime reads m_clock, so m_clock has to stay declared before it. The interval counts
// from construction: a partial report in the first 100 ms is stored but not shown.
DirectItemMailProgressRow::DirectItemMailProgressRow(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock::shared())
    , m_lastUpdateTime(m_clock->monotonicNow())
{
}

DirectItemMailProgressRow::~DirectItemMailProgressRow()
{
    stopObserving();
}

QString DirectItemMailProgressRow::byteCount(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString DirectItemMailProgressRow::progressText(qint64 sent, qint64 total)
{
    // A total of 0 gives 0% instead of a division by zero. The percentage is rounded, so 996 of
    // 1000 bytes already reads 100% while the upload is still sending.
    const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
    return QStringLiteral("%1 %2 / %3 (%4%)")
        .arg(L10n::menuPopoverMessageUploading(), byteCount(sent), byteCount(total))
        .arg(fraction * 100.0, 0, 'f', 0);
}

QString DirectItemMailProgressRow::processingText() const
{
    // The percentage is fixed at 100, so it stays there even if more bytes were sent than
    // expected; the two sizes still show the real counts.
    return QStringLiteral("%1 / %2 (%3%) %4")
        .arg(byteCount(m_operatedTotalBytes), byteCount(m_expectedTotalBytes))
        .arg(100)
        .arg(L10n::menuPopoverMessageProcessing());
}

void DirectItemMailProgressRow::configure(const std::shared_ptr<MCSDirectItemMailOperation> &operation)
{
    // Without an operation the row keeps what it shows and whatever it follows.
    if (!operation)
        return;
    const MCSDirectItemMail &mail = operation->directItemMail();
    m_name = mail.displayName();
    m_statusText.clear();
    m_iconFile = mail.urls().isEmpty() ? QUrl() : mail.urls().first();
    m_fraction = 0;
    m_indeterminate = false;
    // Counts and the has-run flag belong to one operation, so they are taken over only when it
    // differs from the one held. After teardown() the held pointer is empty and the same operation
    // counts as new.
    if (m_operation.lock() != operation) {
        stopObserving();
        m_operation = operation;
        // An unknown total (-1) is stored as 0, the value that the other methods take to mean that
        // no share can be computed.
        m_expectedTotalBytes = std::max<qint64>(operation->expectedTotalBytes(), 0);
        m_operatedTotalBytes = operation->operatedTotalBytes();
        // A row made while the mail is already running gets no signal for its start; without this,
        // executingChanged(false) could be taken for a mail that still waits.
        m_hasRun = operation->executing() || operation->finished();
        refreshFromStoredCounts(*operation);
    }
    startObserving(operation.get());
    Q_EMIT changed();
}

void DirectItemMailProgressRow::refreshFromStoredCounts(const MCSDirectItemMailOperation &operation)
{
    // Finished and still executing is a state of its own: the bar is full but busy until executing
    // ends. A failure text replaces the finished text, except for a cancellation or an error
    // without a description.
    if (operation.finished()) {
        m_fraction = 1;
        m_indeterminate = operation.executing();
        m_statusText = L10n::menuPopoverMessageUploadingFinished();
        const std::optional<Error> error = operation.error();
        if (error && !error->isCancellation() && !error->localizedDescription().isEmpty())
            m_statusText = L10n::menuPopoverMessageFiled() + QLatin1Char(' ') + error->localizedDescription();
        return;
    }
    // With no known total the empty text and zero bar set by configure() stay.
    if (m_expectedTotalBytes == 0)
        return;
    const double fraction = double(m_operatedTotalBytes) / double(m_expectedTotalBytes);
    if (fraction >= 1.0) {
        m_statusText = processingText();
        m_fraction = 1;
        m_indeterminate = true;
    } else {
        m_statusText = progressText(m_operatedTotalBytes, m_expectedTotalBytes);
        m_fraction = fraction;
    }
}

void DirectItemMailProgressRow::startObserving(MCSDirectItemMailOperation *operation)
{
    // Dropping the old connections first keeps a repeated configure() with the same operation from
    // handling each signal twice.
    stopObserving();
    if (operation->finished() && !operation->executing())
        return; // over already: the stored state is all there is
    m_connections.append(connect(operation, &MCSDirectItemMailOperation::expectedTotalBytesChanged, this,
                                 &DirectItemMailProgressRow::expectedTotalBytesChanged));
    m_connections.append(connect(operation, &MCSDirectItemMailOperation::operatedTotalBytesChanged, this,
                                 &DirectItemMailProgressRow::operatedTotalBytesChanged));
    m_connections.append(connect(operation, &MCSDirectItemMailOperation::finishedChanged, this,
                                 &DirectItemMailProgressRow::finishedChanged));
    m_connections.append(connect(operation, &MCSDirectItemMailOperation::executingChanged, this,
                                 &DirectItemMailProgressRow::executingChanged));
    m_observing = true;
}

void DirectItemMailProgressRow::stopObserving()
{
    // Only the connections made by this row are cut; others listening to the same operation are
    // not affected.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_observing = false;
}

void DirectItemMailProgressRow::teardown()
{
    // Name, text and bar keep their last values, and changed() is not emitted.
    stopObserving();
    m_operation.reset();
}

void DirectItemMailProgressRow::expectedTotalBytesChanged(qint64 bytes)
{
    if (bytes >= 0)
        m_expectedTotalBytes = bytes; // an unknown total (-1) says nothing
}

void DirectItemMailProgressRow::operatedTotalBytesChanged(qint64 bytes)
{
    m_operatedTotalBytes = bytes;
    // Until both counts are known to be non-zero the count is only stored. The share is clamped,
    // so 110 of 100 bytes counts as 1.0 and shows as processing.
    if (m_operatedTotalBytes != 0 && m_expectedTotalBytes != 0)
        showProgress(std::clamp(double(m_operatedTotalBytes) / double(m_expectedTotalBytes), 0.0, 1.0));
}

void DirectItemMailProgressRow::showProgress(double fraction)
{
    if (fraction < 1.0) {
        const auto now = m_clock->monotonicNow();
        // A report 40 ms after the last shown one is dropped here, one after 100 ms passes. The
        // counts are stored already, so the next text shown is current. The full state below skips
        // this test, so the change to processing is not lost.
        if (now - m_lastUpdateTime < UpdateInterval)
            return;
        m_lastUpdateTime = now;
        m_statusText = progressText(m_operatedTotalBytes, m_expectedTotalBytes);
        m_fraction = fraction;
        m_indeterminate = false;
    } else {
        // Everything is sent: the service is processing the upload now.
        m_statusText = processingText();
        m_fraction = 1;
        m_indeterminate = true;
    }
    Q_EMIT changed();
}

void DirectItemMailProgressRow::finishedChanged(bool finished)
{
    if (!finished)
        return;
    // The bar stays busy until executingChanged(false) stops it. That handler also ends the
    // observing, so for a mail that has run, this report has to come before it to be seen.
    m_indeterminate = true;
    m_statusText = L10n::menuPopoverMessageUploadingFinished();
    Q_EMIT changed();
}

void DirectItemMailProgressRow::executingChanged(bool executing)
{
    if (executing) {
        m_hasRun = true;
        return;
    }
    // A mail still waiting in the queue has not run yet: the row keeps following it.
    auto operation = m_operation.lock();
    // A mail that ended without ever running, for example one cancelled in the queue, is finished
    // and passes this test; one that neither ran nor finished returns.
    if (!m_hasRun && !(operation && operation->finished()))
        return;
    // The end is handled once: later signals no longer reach the row, and the rest is read from
    // the operation itself.
    stopObserving();
    if (!operation)
        return;
    if (operation->finished()) {
        // Over: a full bar stays, no longer moving.
        m_indeterminate = false;
        m_fraction = 1;
        Q_EMIT changed();
    }
    const std::optional<Error> error = operation->error();
    // A cancelled upload keeps its last text: cancelling is no failure.
    if (error && !error->isCancellation() && !error->localizedDescription().isEmpty()) {
        // This overwrites the finished text, so a failed mail ends with its reason beside the full
        // bar.
        m_statusText = L10n::menuPopoverMessageFiled() + QLatin1Char(' ') + error->localizedDescription();
        Q_EMIT changed();
    }
}

} // namespace ferrow
