// SPDX-License-Identifier: MIT
// BlockOutput against the ways out, each on a thread of its own, while the test's thread
// plays the main thread. Standard output is the test's: the platform's functions that
// output.cpp calls are defined here, and so are its seams, which hold a thread where a race
// would otherwise need luck. The sanitize flavour builds this test with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/output.hpp"
#include "app/output_seams.hpp"
#include "platform/signal_safe.hpp"
#include "platform/standard_output.hpp"

namespace {

// Something one thread waits for until another says it happened.
class Event {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mutex);
        happened = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return happened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool happened = false;
};

// Standard output, the clock, and where the seams hold a thread. Each test has its own.
struct Fake {
    std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::string written;
    std::atomic<int> writes{0};
    Event wroteTwice;
    // The first way out that begins waits at the seam until `release`, after `held`.
    bool holdFirstWayOut = false;
    std::atomic<int> waysOutBegun{0};
    Event held;
    Event release;
    // The main thread's first write waits until `releaseMainWrite`, after `mainWriting`.
    bool holdMainWrite = false;
    Event mainWriting;
    Event releaseMainWrite;
    // Each brief wait moves the clock on by `tick` milliseconds, and says `waited`.
    std::uint32_t tick = 0;
    std::atomic<std::uint32_t> clock{0};
    Event waited;
};
Fake* fake = nullptr;

// Thrown where the main thread would wait for the end of the process: the test's thread
// goes on with the test.
struct ProcessEnds {};

// Line n of a run: "n, -n".
std::string line(int n) {
    return std::to_string(n) + ", " + std::to_string(-n) + BlockOutput::lineEnd;
}
std::string lines(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += line(n);
    return text;
}
void addLines(BlockOutput& out, int first, int last) {
    for (int n = first; n <= last; ++n) {
        const std::string text = line(n);
        std::memcpy(out.lineSpace(), text.data(), text.size());
        ASSERT_TRUE(out.addLine(text.size()));
    }
}

// How many lines the first block holds: as many as fit in blockSize characters, a line end
// counted as one. The line after them does not fit.
int linesOfTheFirstBlock() {
    std::size_t characters = 0;
    int n = 0;
    while (characters + line(n + 1).size() - BlockOutput::lineEndExtra <
           BlockOutput::blockSize)
        characters += line(++n).size() - BlockOutput::lineEndExtra;
    return n;
}

// The main thread adds lines from `first` on until it waits for the end of the process, as
// it must once a way out has begun to take the block: true when it did, within a few blocks
// of that.
bool addLinesUntilTheEnd(BlockOutput& out, int first) {
    try {
        for (int n = first, after = 0; after < 300; ++n) {
            if (fake->waysOutBegun > 0) ++after;
            addLines(out, n, n);
        }
    } catch (const ProcessEnds&) {
        return true;
    }
    return false;
}

class BlockOutputWayOut : public testing::Test {
protected:
    BlockOutputWayOut() { fake = &state; }
    ~BlockOutputWayOut() override { fake = nullptr; }
    static std::string written() {
        std::lock_guard<std::mutex> lock(fake->mutex);
        return fake->written;
    }
    // Whether what was written is lines 1 to n for some n, each once, in order.
    static ::testing::AssertionResult writtenIsTheFirstLines() {
        const std::string text = written();
        std::string expected;
        for (int n = 1; expected.size() < text.size(); ++n) expected += line(n);
        if (text == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "written:\n" << text;
    }
    Fake state;
};

// The way out comes while the main thread writes line after line, block after block: at
// whatever moment, each line is written once, in order, and the main thread stops.
TEST_F(BlockOutputWayOut, AgainstTheWritingThreadWritesEachLineOnce) {
    BlockOutput out;
    BlockOutput::Taken taken{};
    std::thread wayOut([&] {
        state.wroteTwice.wait();
        taken = out.writeForWayOut(false);
    });
    EXPECT_TRUE(addLinesUntilTheEnd(out, 1));
    wayOut.join();
    EXPECT_TRUE(taken == BlockOutput::Taken::written ||
                taken == BlockOutput::Taken::nothingHeld);
    EXPECT_TRUE(writtenIsTheFirstLines());
}

// In the pause the main thread is not in the block at all: the way out writes every line
// held, and the main thread, going on, adds lines that nobody writes until its next change
// of the block, where it stops.
TEST_F(BlockOutputWayOut, InThePauseWritesTheHeldLines) {
    BlockOutput out;
    addLines(out, 1, 5);
    BlockOutput::Taken taken{};
    std::thread([&] { taken = out.writeForWayOut(false); }).join();
    EXPECT_EQ(taken, BlockOutput::Taken::written);
    EXPECT_TRUE(addLinesUntilTheEnd(out, 6));
    EXPECT_EQ(written(), lines(1, 5));
}

// Two ways out at the same moment: the first has begun to take the block, the main thread
// adds a line, and a second way out comes. One takes the lines and writes each once.
TEST_F(BlockOutputWayOut, TwoAtOnceWriteEachLineOnce) {
    BlockOutput out;
    addLines(out, 1, 10);
    state.holdFirstWayOut = true;
    BlockOutput::Taken first{}, second{};
    std::thread firstWayOut([&] { first = out.writeForWayOut(false); });
    state.held.wait();
    addLines(out, 11, 11);
    std::thread secondWayOut([&] { second = out.writeForWayOut(false); });
    secondWayOut.join();
    state.release.set();
    firstWayOut.join();
    EXPECT_EQ(first, BlockOutput::Taken::written);
    EXPECT_EQ(second, BlockOutput::Taken::takenBefore);
    EXPECT_EQ(written(), lines(1, 11));
}

// A way out that comes while the main thread writes a block. One on another thread waits for
// the write to end, then takes what the block holds by then; one on the main thread (a
// signal handler that interrupted the write), or one whose wait of about two seconds ran
// out, takes the block and writes nothing. Either way the main thread's write is whole,
// and each line is written once.
TEST_F(BlockOutputWayOut, InTheMiddleOfAWriteNeverWritesALineTwice) {
    struct Case {
        const char* name;
        bool onMainThread;
        std::uint32_t tick;          // what each brief wait moves the clock on by
        bool writeEndsWhileWaiting;  // else only once the way out has given up
        BlockOutput::Taken taken;
        int linesAfterTheBlock;  // written by the way out
    };
    // The line that overflows the first block is the one that the way out finds after it.
    const Case cases[] = {
        {"on another thread", false, 0, true, BlockOutput::Taken::written, 1},
        {"on the main thread", true, 0, false, BlockOutput::Taken::whileWriting, 0},
        {"waiting in vain", false, 16, false, BlockOutput::Taken::whileWriting, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fresh;
        fake = &fresh;
        fresh.holdMainWrite = true;
        fresh.tick = c.tick;
        BlockOutput out;
        BlockOutput::Taken taken{};
        std::thread wayOut([&] {
            fresh.mainWriting.wait();
            taken = out.writeForWayOut(c.onMainThread);
            // The main thread's write ends now if it has not yet, and so does writeEnds.
            fresh.releaseMainWrite.set();
            fresh.waited.set();
        });
        std::thread writeEnds([&] {
            if (!c.writeEndsWhileWaiting) return;
            fresh.waited.wait();
            fresh.releaseMainWrite.set();
        });
        // The first block goes out when the line that overflows it comes: the main thread
        // writes it, then stops at its next change of the block.
        EXPECT_TRUE(addLinesUntilTheEnd(out, 1));
        writeEnds.join();
        wayOut.join();
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(written(), lines(1, linesOfTheFirstBlock() + c.linesAfterTheBlock));
        fake = &state;
    }
}

}  // namespace

void outputSeams::wayOutBegan() {
    if (fake->waysOutBegun++ == 0 && fake->holdFirstWayOut) {
        fake->held.set();
        fake->release.wait();
    }
}

bool platform::standardOutputWantsEachLine() { return false; }

bool platform::writeStandardOutputAsIs(const char* text, std::size_t length) {
    if (fake->holdMainWrite && std::this_thread::get_id() == fake->mainThread &&
        fake->writes == 0) {
        fake->mainWriting.set();
        fake->releaseMainWrite.wait();
    }
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->written.append(text, length);
    }
    if (++fake->writes == 2) fake->wroteTwice.set();
    return true;
}

bool platform::writeStandardOutput(const char* text, std::size_t length) {
    return writeStandardOutputAsIs(text, length);
}

void platform::waitBriefly() {
    fake->clock += fake->tick;
    fake->waited.set();
    std::this_thread::yield();
}

std::uint32_t platform::monotonicMilliseconds() { return fake->clock; }

void platform::waitForTheEnd() { throw ProcessEnds{}; }
