#pragma once

// One storage transfer made and waited for, for the tests of kept connections.

#include "StoragePut.h"

#include "TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow::test {

// A body that can be read only once, as from a pipe.
class OnceOnlyBuffer : public QBuffer
{
public:
    bool isSequential() const override { return true; }
};

struct PutResult
{
    std::optional<StoragePut::Answer> answer;
    std::optional<Error> error;
};

// One transfer of `bytes` to `url`, over the kept connections given (none: a connection of its own).
inline PutResult putOnce(const QUrl &url, const QByteArray &bytes, StorageConnections *connections,
                         const QByteArray &method = "PUT", bool sequentialBody = false)
{
    std::unique_ptr<QBuffer> body = sequentialBody ? std::make_unique<OnceOnlyBuffer>() : std::make_unique<QBuffer>();
    body->setData(bytes);
    body->open(QIODevice::ReadOnly);
    StoragePut transfer(url, {{"Content-MD5", "m"}}, body.get(), bytes.size(), std::chrono::seconds(20));
    transfer.setMethod(method);
    transfer.setConnections(connections);
    PutResult result;
    bool done = false;
    transfer.start({}, [&](const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error) {
        result.answer = answer;
        result.error = error;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(30)));
    return result;
}

} // namespace ferrow::test
