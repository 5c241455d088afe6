#include "Crc32c.h"

#include <QFile>

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace ferrow::dev {

namespace {

constexpr uint32_t Polynomial = 0x82f63b78; // reflected Castagnoli

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t crc = index;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? Polynomial : 0);
        table[index] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> Table = makeTable();

uint32_t portable(uint32_t crc, const unsigned char *data, size_t length)
{
    crc = ~crc;
    while (length--)
        crc = Table[(crc ^ *data++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t hardware(uint32_t crc, const unsigned char *data, size_t length)
{
    uint64_t value = ~crc;
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        value = _mm_crc32_u64(value, word);
        data += 8;
        length -= 8;
    }
    uint32_t rest = uint32_t(value);
    while (length--)
        rest = _mm_crc32_u8(rest, *data++);
    return ~rest;
}

const bool HasHardware = __builtin_cpu_supports("sse4.2");
#endif

} // namespace

void Crc32c::add(const char *data, size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
#if defined(__x86_64__)
    if (HasHardware) {
        m_crc = hardware(m_crc, bytes, length);
        return;
    }
#endif
    m_crc = portable(m_crc, bytes, length);
}

QByteArray Crc32c::hex() const
{
    return QByteArray::number(m_crc, 16).rightJustified(8, '0');
}

QByteArray Crc32c::ofFile(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Crc32c crc;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = length < 0 ? file.size() : length;
    while (left > 0) {
        const qint64 read = file.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (read <= 0)
            return {};
        crc.add(buffer.constData(), size_t(read));
        left -= read;
    }
    return crc.hex();
}

} // namespace ferrow::dev
