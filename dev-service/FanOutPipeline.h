#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ferrow::dev {

// Hands a received stream to several stages at once, each on a thread of its own, so that the
// slowest stage sets the pace rather than the sum of them all: a storage part's MD5 alone runs
// well below the speed of a loopback socket, and its SHA-1 and the writing to disk come on top.
// The receiver asks for space(), receives straight into it and hands it over with accept():
// nothing is copied. Pieces that came from elsewhere are copied in.
//
// A ring of slots sits between the receiver and the stages; every stage sees every slot, in
// order, and a slot is filled again once all stages are done with it. The receiver waits when
// no slot is free. After a stage failed, the others only drain, so the receiver never waits for
// ever.
class FanOutPipeline
{
public:
    // Takes the next bytes of the stream; false when it failed (the rest is not given to it).
    using Stage = std::function<bool(const char *data, size_t size)>;

    // The ring's default shape; a pipeline may be made with slots of another size and number.
    static constexpr size_t SlotSize = 1024 * 1024;
    static constexpr size_t SlotCount = 8;

    explicit FanOutPipeline(std::vector<Stage> stages, size_t slotSize = SlotSize, size_t slotCount = SlotCount);
    ~FanOutPipeline();
    FanOutPipeline(const FanOutPipeline &) = delete;
    FanOutPipeline &operator=(const FanOutPipeline &) = delete;

    // Where the next piece may be received: the free end of the slot being filled.
    std::pair<char *, size_t> space();
    // Takes `length` bytes; false once a stage has failed.
    bool accept(const char *data, size_t length);
    // Hands over what is left and waits until every stage has taken it; false when any failed.
    bool finish();

private:
    struct Slot
    {
        // Left uninitialised: a short stream touches only the memory it fills.
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
        size_t handedAs = 0; // 1 for the first slot handed over, 2 for the second, …
        size_t pending = 0;  // stages still to take it
    };

    void hand(Slot &slot);
    void run(size_t stage);

    std::vector<Stage> m_stages;
    size_t m_slotSize;
    std::vector<Slot> m_slots;
    size_t m_filling = 0;
    size_t m_handed = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_failed = false;
    bool m_ending = false;
    bool m_finished = false;
    std::vector<std::thread> m_threads;
};

} // namespace ferrow::dev
