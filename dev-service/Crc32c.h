#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace ferrow::dev {

// The CRC-32C (Castagnoli) of a stream, the check the large-file stand-ins put on every byte they
// move: with the processor's CRC instruction it costs a fraction of a cryptographic digest, so
// checking never slows a transfer down.
class Crc32c
{
public:
    void add(const char *data, size_t length);
    void reset() { m_crc = 0; }
    uint32_t value() const { return m_crc; }
    // Eight lower-case hex digits.
    QByteArray hex() const;

    // The check of a whole file, or of its first `length` bytes (-1: all); empty when it cannot
    // be read.
    static QByteArray ofFile(const QString &path, qint64 length = -1);

private:
    uint32_t m_crc = 0;
};

} // namespace ferrow::dev
