#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>

// Writes tar archives byte by byte for the tests: well-formed entries and, through the raw
// setters, the broken ones a hostile archive holds.
class TarBuilder
{
public:
    struct Header
    {
        QByteArray name;   // copied as it stands, up to 100 bytes, no NUL added at 100
        QByteArray prefix; // up to 155 bytes
        uint64_t size = 0;
        uint32_t mtime = 0;
        char typeflag = '0';
        QByteArray sizeField; // when set, written instead of the octal size
    };

    static QByteArray headerBlock(const Header &header);
    // "<length> <key>=<value>\n" with the length counted right.
    static QByteArray paxRecord(const QByteArray &key, const QByteArray &value);

    TarBuilder &file(const QByteArray &name, const QByteArray &data, uint32_t mtime = 1000000000);
    TarBuilder &folder(const QByteArray &name, uint32_t mtime = 1000000000);
    TarBuilder &header(const Header &header);
    // A pax extended header holding `records` and its data, padded.
    TarBuilder &pax(const QByteArray &records);
    // Data padded to the next block.
    TarBuilder &data(const QByteArray &bytes);
    TarBuilder &raw(const QByteArray &bytes);
    TarBuilder &end();

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};
