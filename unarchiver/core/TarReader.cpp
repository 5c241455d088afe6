#include "TarReader.h"

#include <cstring>

namespace {

constexpr size_t NameOffset = 0;
constexpr size_t NameLength = 100;
constexpr size_t SizeOffset = 124;
constexpr size_t MtimeOffset = 136;
constexpr size_t NumberLength = 12;
constexpr size_t TypeflagOffset = 156;
constexpr size_t PrefixOffset = 345;
constexpr size_t PrefixLength = 155;

constexpr uint64_t roundUpToBlock(uint64_t n)
{
    return (n + TarBlockSize - 1) / TarBlockSize * TarBlockSize;
}

// Octal digits from the start of the field up to the first byte that is not "0" to "7". Twelve
// digits hold at most 36 bits, so this cannot overflow.
uint64_t parseOctal(const unsigned char *field, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + (field[i] - '0');
    return value;
}

// Reads exactly `count` bytes, looping over short reads of the callback; answers the bytes read.
size_t readFully(TarReaderState *state, size_t count)
{
    size_t total = 0;
    while (total < count) {
        const size_t n = state->ops->readFileData(state->file, count - total, state->buffer + total);
        if (n == 0 || n > count - total)
            break;
        total += n;
    }
    return total;
}

// Reads one header block into the buffer and decodes it.
int readHeader(TarReaderState *state, TarEntry *entry)
{
    const size_t n = readFully(state, TarBlockSize);
    state->consumed += n;
    if (n < TarBlockSize)
        return TarResultUnexpectedEOF;
    tarParseHeader(state->buffer, entry);
    return TarResultOk;
}

// An entry name may only name something below the destination: relative, no "." ".." games
// that climb out, no empty components (a single trailing "/" is how tar marks folders).
bool isContainedName(const char *name, bool folder)
{
    if (name[0] == '\0' || name[0] == '/')
        return false;
    const char *component = name;
    for (;;) {
        const char *slash = std::strchr(component, '/');
        const size_t length = slash ? size_t(slash - component) : std::strlen(component);
        if (length == 0)
            return folder && slash == nullptr && component != name; // the trailing "/" of a folder
        if (length == 2 && component[0] == '.' && component[1] == '.')
            return false;
        if (!slash)
            return true;
        component = slash + 1;
    }
}

struct PaxValues
{
    char path[TarPathCapacity];
    uint64_t size;
};

// Decimal digits in [position, end); false on overflow of 64 bits.
bool parseDecimal(const unsigned char *data, size_t &position, size_t end, uint64_t &value)
{
    value = 0;
    while (position < end && data[position] >= '0' && data[position] <= '9') {
        const uint64_t digit = data[position] - '0';
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++position;
    }
    return true;
}

// Records "<length> <key>=<value>\n"; only "size" and "path" are understood, anything else is
// malformed. Every record must end exactly where its length says, so the walk always advances
// and never leaves the data.
int parsePaxRecords(const unsigned char *data, size_t n, PaxValues *pax)
{
    size_t position = 0;
    while (position < n) {
        const size_t start = position;
        uint64_t length = 0;
        if (!parseDecimal(data, position, n, length))
            return TarResultPaxHeaderMalformed;
        if (position == start || position >= n || data[position] != ' ')
            return TarResultPaxHeaderMalformed;
        // The smallest record is "<digits> k=\n"; anything shorter or running past the data
        // is malformed.
        if (length < (position - start) + 4 || length > n - start)
            return TarResultPaxHeaderMalformed;
        const size_t last = start + size_t(length) - 1; // where the line feed must be
        size_t key = position + 1;
        size_t valueEnd = 0;
        if (last - key >= 5 && std::memcmp(data + key, "size=", 5) == 0) {
            size_t value = key + 5;
            uint64_t size = 0;
            if (!parseDecimal(data, value, last, size))
                return TarResultPaxHeaderMalformed;
            pax->size = size;
            valueEnd = value;
        } else if (last - key >= 5 && std::memcmp(data + key, "path=", 5) == 0) {
            const size_t value = key + 5;
            const size_t valueLength = last - value;
            if (valueLength >= TarPathCapacity || std::memchr(data + value, '\0', valueLength))
                return TarResultPaxHeaderMalformed;
            std::memcpy(pax->path, data + value, valueLength);
            pax->path[valueLength] = '\0';
            valueEnd = last;
        } else {
            return TarResultPaxHeaderMalformed;
        }
        if (valueEnd != last || data[last] != '\n')
            return TarResultPaxHeaderMalformed;
        position = last + 1;
    }
    return TarResultOk;
}

} // namespace

TarReaderState *tarReaderOpen(const char *archivePath, const char *destination, const OperationSet *ops,
                              int *code)
{
    auto *state = static_cast<TarReaderState *>(ops->allocate(sizeof(TarReaderState)));
    if (!state) {
        *code = TarResultAllocateFailed;
        return nullptr;
    }
    state->file = ops->openReadableFile(archivePath);
    if (!state->file) {
        ops->release(state);
        *code = TarResultTarFileOpenFailed;
        return nullptr;
    }
    state->buffer = static_cast<unsigned char *>(ops->allocate(TarBufferSize));
    if (!state->buffer) {
        ops->closeFile(state->file);
        ops->release(state);
        *code = TarResultAllocateFailed;
        return nullptr;
    }
    state->consumed = 0;
    state->destination = destination;
    state->ops = ops;
    *code = TarResultOk;
    return state;
}

int tarReaderClose(TarReaderState *state)
{
    const OperationSet *ops = state->ops;
    ops->closeFile(state->file);
    ops->release(state->buffer);
    ops->release(state);
    return 0;
}

void tarParseHeader(const unsigned char *block, TarEntry *entry)
{
    const auto *name = reinterpret_cast<const char *>(block + NameOffset);
    const auto *prefix = reinterpret_cast<const char *>(block + PrefixOffset);
    const size_t nameLength = strnlen(name, NameLength);
    size_t length = 0;
    if (prefix[0] != '\0') {
        const size_t prefixLength = strnlen(prefix, PrefixLength);
        std::memcpy(entry->path, prefix, prefixLength);
        entry->path[prefixLength] = '/';
        length = prefixLength + 1;
    }
    std::memcpy(entry->path + length, name, nameLength);
    entry->path[length + nameLength] = '\0';
    entry->size = parseOctal(block + SizeOffset, NumberLength);
    entry->mtime = uint32_t(parseOctal(block + MtimeOffset, NumberLength));
    entry->typeflag = char(block[TypeflagOffset]);
}

int tarJoinPath(const char *destination, const char *name, char *joined, size_t joinedCapacity)
{
    const size_t destinationLength = std::strlen(destination);
    const bool needsSlash = destinationLength == 0 || destination[destinationLength - 1] != '/';
    const size_t nameLength = std::strlen(name);
    const size_t total = destinationLength + (needsSlash ? 1 : 0) + nameLength;
    if (total > TarPathCapacity - 1 || total >= joinedCapacity)
        return TarResultPathTooLong;
    std::memcpy(joined, destination, destinationLength);
    size_t at = destinationLength;
    if (needsSlash)
        joined[at++] = '/';
    std::memcpy(joined + at, name, nameLength + 1);
    return TarResultOk;
}

int tarExtractFile(TarReaderState *state, const TarEntry *entry, TarProgressCallback progress, void *context)
{
    if (!isContainedName(entry->path, false))
        return TarResultBadTarStructure;
    char path[TarPathCapacity];
    if (const int code = tarJoinPath(state->destination, entry->path, path, sizeof path))
        return code;
    const OperationSet *ops = state->ops;
    TarFileHandle output = ops->openWritableFile(path);
    if (!output)
        return TarResultOutputFileOpenFailed;

    int result = TarResultOk;
    uint64_t remaining = entry->size;
    while (remaining > 0) {
        const size_t chunk = remaining < TarBufferSize ? size_t(remaining) : TarBufferSize;
        const size_t wanted = size_t(roundUpToBlock(chunk));
        if (ops->copyFileData) {
            bool sourceEnded = false;
            const size_t copied = ops->copyFileData(state->file, output, chunk, &sourceEnded);
            state->consumed += copied;
            if (copied < chunk) {
                result = sourceEnded ? TarResultUnexpectedEOF : TarResultOutputFileOpenFailed;
                break;
            }
            // The padding of the last chunk is read and dropped.
            const size_t padding = wanted - chunk;
            const size_t n = padding ? readFully(state, padding) : 0;
            state->consumed += n;
            if (n < padding) {
                result = TarResultUnexpectedEOF;
                break;
            }
        } else {
            const size_t n = readFully(state, wanted);
            state->consumed += n;
            if (n < wanted) {
                result = TarResultUnexpectedEOF;
                break;
            }
            // A short write (full disk, quota) must fail the entry, not pass as extracted.
            if (ops->writeFileData(output, chunk, state->buffer) != chunk) {
                result = TarResultOutputFileOpenFailed;
                break;
            }
        }
        remaining -= chunk;
        if (progress && progress(state, context) != 0) {
            result = TarResultCancelled;
            break;
        }
    }
    // Closed before the time stamp is set: a close that flushes buffered data would otherwise
    // replace the modification time with the time of extraction.
    ops->closeFile(output);
    if (result == TarResultOk)
        ops->setTimestamp(path, entry->mtime);
    return result;
}

int tarCreateFolder(TarReaderState *state, const TarEntry *entry)
{
    if (!isContainedName(entry->path, true))
        return TarResultBadTarStructure;
    char path[TarPathCapacity];
    if (const int code = tarJoinPath(state->destination, entry->path, path, sizeof path))
        return code;
    if (state->ops->createFolder(path) != 0)
        return TarResultCreateFolderFailed;
    state->ops->setTimestamp(path, entry->mtime);
    return TarResultOk;
}

int tarReaderNextEntry(TarReaderState *state, TarProgressCallback progress, void *context)
{
    TarEntry entry;
    if (const int code = readHeader(state, &entry))
        return code;

    switch (entry.typeflag) {
    case '\0':
        // The end marker is two zero blocks; the second is counted, not read.
        state->consumed += TarBlockSize;
        return TarResultEndOfArchive;
    case '0':
        return tarExtractFile(state, &entry, progress, context);
    case '5':
        return tarCreateFolder(state, &entry);
    case 'x':
        break;
    default:
        return TarResultUnknownHeaderType;
    }

    // A pax extended header: its records, then the header they apply to.
    const uint64_t n = entry.size;
    if (n > TarBufferSize)
        return TarResultPaxHeaderMalformed;
    const size_t wanted = size_t(roundUpToBlock(n));
    const size_t got = readFully(state, wanted);
    state->consumed += got;
    if (got < wanted)
        return TarResultUnexpectedEOF;
    PaxValues pax;
    pax.path[0] = '\0';
    pax.size = 0;
    if (const int code = parsePaxRecords(state->buffer, size_t(n), &pax))
        return code;

    if (const int code = readHeader(state, &entry))
        return code;
    switch (entry.typeflag) {
    case '\0':
    case 'x':
        return TarResultBadTarStructure;
    case '0':
        if (pax.size != 0) {
            // A header that holds a size of its own must agree with the pax record; a
            // disagreement means one of the two lies about where the next header starts.
            if (entry.size != 0 && entry.size != pax.size)
                return TarResultPaxHeaderMalformed;
            entry.size = pax.size;
        }
        if (pax.path[0] != '\0')
            std::memcpy(entry.path, pax.path, std::strlen(pax.path) + 1);
        return tarExtractFile(state, &entry, progress, context);
    case '5':
        if (pax.path[0] != '\0')
            std::memcpy(entry.path, pax.path, std::strlen(pax.path) + 1);
        return tarCreateFolder(state, &entry);
    default:
        return TarResultUnknownHeaderType;
    }
}
