// libFuzzer entry for the reader: any input must end in a result code with every handle closed,
// every allocation released and every output below the destination.
//   cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DFERROW_BUILD_FUZZERS=ON
//   cmake --build build-fuzz --target tar_reader_fuzzer && build-fuzz/tests/unarchiver/tar_reader_fuzzer -max_total_time=60

#include "MemoryOperations.h"
#include "TarReader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryOperations memory(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    int code = 0;
    TarReaderState *state = tarReaderOpen("/a.ferrowz", "/d", &MemoryOperations::operationSet(), &code);
    if (!state)
        std::abort();
    // Each call consumes at least one block, so the input bounds the number of calls.
    for (size_t calls = 0; (code = tarReaderNextEntry(state, nullptr, nullptr)) == TarResultOk; ++calls) {
        if (calls > size / TarBlockSize + 1)
            std::abort();
    }
    tarReaderClose(state);
    if (memory.openHandles != 0 || memory.liveAllocations != 0)
        std::abort();
    for (const auto &[path, output] : memory.files) {
        if (path.rfind("/d/", 0) != 0 || path.find("/../") != std::string::npos)
            std::abort();
    }
    return 0;
}
