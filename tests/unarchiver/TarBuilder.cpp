#include "TarBuilder.h"

#include <cstring>

namespace {

void putOctal(char *field, size_t length, uint64_t value)
{
    const QByteArray digits = QByteArray::number(qulonglong(value), 8).rightJustified(int(length - 1), '0');
    std::memcpy(field, digits.constData(), length - 1);
    field[length - 1] = '\0';
}

QByteArray padded(const QByteArray &bytes)
{
    QByteArray out = bytes;
    out.append(QByteArray((512 - bytes.size() % 512) % 512, '\0'));
    return out;
}

} // namespace

QByteArray TarBuilder::headerBlock(const Header &header)
{
    QByteArray block(512, '\0');
    char *b = block.data();
    std::memcpy(b, header.name.constData(), std::min<size_t>(header.name.size(), 100));
    putOctal(b + 100, 8, 0644);
    putOctal(b + 108, 8, 0);
    putOctal(b + 116, 8, 0);
    if (header.sizeField.isNull())
        putOctal(b + 124, 12, header.size);
    else
        std::memcpy(b + 124, header.sizeField.constData(), std::min<size_t>(header.sizeField.size(), 12));
    putOctal(b + 136, 12, header.mtime);
    b[156] = header.typeflag;
    std::memcpy(b + 257, "ustar\0" "00", 8);
    std::memcpy(b + 345, header.prefix.constData(), std::min<size_t>(header.prefix.size(), 155));
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    putOctal(b + 148, 7, sum);
    return block;
}

QByteArray TarBuilder::paxRecord(const QByteArray &key, const QByteArray &value)
{
    const qsizetype body = 1 + key.size() + 1 + value.size() + 1; // " key=value\n"
    qsizetype length = body + 1;
    while (QByteArray::number(length).size() + body != length)
        ++length;
    return QByteArray::number(length) + ' ' + key + '=' + value + '\n';
}

TarBuilder &TarBuilder::file(const QByteArray &name, const QByteArray &bytes, uint32_t mtime)
{
    header({name, {}, uint64_t(bytes.size()), mtime, '0', {}});
    return data(bytes);
}

TarBuilder &TarBuilder::folder(const QByteArray &name, uint32_t mtime)
{
    return header({name, {}, 0, mtime, '5', {}});
}

TarBuilder &TarBuilder::header(const Header &h)
{
    m_bytes += headerBlock(h);
    return *this;
}

TarBuilder &TarBuilder::pax(const QByteArray &records)
{
    header({"PaxHeaders/x", {}, uint64_t(records.size()), 0, 'x', {}});
    return data(records);
}

TarBuilder &TarBuilder::data(const QByteArray &bytes)
{
    m_bytes += padded(bytes);
    return *this;
}

TarBuilder &TarBuilder::raw(const QByteArray &bytes)
{
    m_bytes += bytes;
    return *this;
}

TarBuilder &TarBuilder::end()
{
    m_bytes += QByteArray(1024, '\0');
    return *this;
}
