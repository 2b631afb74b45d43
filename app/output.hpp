// SPDX-License-Identifier: MIT
// Standard output as Tiltlog writes it: lines gathered in a block of its own and handed to
// the system whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class BlockOutput {
public:
    // When each line should reach standard output at once (platform::
    // standardOutputWantsEachLine), each piece of text is written the moment it comes.
    // Otherwise the text is held and written in blocks of at most blockSize characters that
    // hold whole lines only, the last one ending as late as it can: anything else that
    // writes to the same file between two blocks lands between two lines, and a pipe, which
    // takes a write of this size at once, never tears a line. A line end counts as one
    // character, whether the platform ends a line with a line feed or with CR LF.
    static constexpr std::size_t blockSize = 512;

    // How a line of text ends on this platform: in CR LF on Windows, as its text mode
    // writes it. The lines that addLine takes end so, written in place.
#if defined(_WIN32)
    static constexpr const char lineEnd[] = "\r\n";
#else
    static constexpr const char lineEnd[] = "\n";
#endif
    // The bytes of a line end beyond the one character it counts as.
    static constexpr std::size_t lineEndExtra = sizeof lineEnd - 2;

    BlockOutput();
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    // Writes what is held, then text, each line feed in it as the platform ends a line. False
    // when a write failed: the platform's writeFailureReason() says why.
    bool write(const char* text, std::size_t length);
    // A line formatted in place, without a copy: up to longestLine bytes, ending in lineEnd,
    // written at lineSpace(), then taken with addLine(their number). False when a write
    // failed.
    static constexpr std::size_t longestLine = 32;
    char* lineSpace() { return block + used; }
    bool addLine(std::size_t length) {
        used += length;
        if constexpr (lineEndExtra != 0) characters += length - lineEndExtra;
        if (counted() < blockSize && !eachPiece) {
            publish(lines(0, used));
            return true;
        }
        return writeOut(length);
    }

    // Writes what is held. False when that write failed.
    bool finish() { return writeHeld(); }

    // For a way out of the run, on any thread, at any moment, and in a signal handler:
    // takes the complete lines that the block holds and writes them, once. From then on
    // the block is the way out's: a line that the main thread adds later is not written,
    // and a change of the block that it then tries waits for the end of the process. While the
    // main thread is writing lines of the block itself, a way out on another thread is told
    // `busy` and should try again. One on the main thread, a signal handler that interrupted
    // that write, cannot know whether the write was made, nor can one that waited in vain:
    // with onMainThread true it takes the block and writes nothing (`whileWriting`), so the
    // output stays whole lines in order, its last ones perhaps missing, never written twice.
    enum class Taken { written, nothingHeld, writeFailed, takenBefore, busy, whileWriting };
    Taken writeForWayOut(bool onMainThread);

private:
    // After addLine of a line of this length: writes the line (each piece), the full block,
    // or the whole lines before it, which then starts the next block.
    bool writeOut(std::size_t length);
    // Writes everything the block holds and empties it.
    bool writeHeld();
    // The characters held, a line end counted as one.
    std::size_t counted() const { return lineEndExtra != 0 ? characters : used; }

    // What a way out may take, in one word that every thread reads at once: the complete
    // lines not handed to the system yet are block[start, end); `inFlight` says that the
    // main thread is writing the lines before start; `taken` that a way out took them.
    static constexpr std::uint32_t endMask = 0xFFFF;
    static constexpr std::uint32_t startShift = 16;
    static constexpr std::uint32_t startMask = 0x3FFFu << startShift;
    static constexpr std::uint32_t inFlight = 1u << 30;
    static constexpr std::uint32_t taken = 1u << 31;
    static std::uint32_t lines(std::size_t start, std::size_t end) {
        return static_cast<std::uint32_t>(start << startShift | end);
    }
    // One line more that a way out may take. The window only grows at its end, over bytes
    // that no way out reads, so a plain store does, with no locked instruction a line; it
    // may overwrite `taken`, which is why wayOut, not the word, says that a way out began.
    // The end of a write is published so too: while the write was in flight no way out
    // read the block, and one that took it then (writing nothing) stops the main thread at
    // the next change.
    void publish(std::uint32_t next) {
        window.store(next, std::memory_order_release);
        shown = next;
    }
    // A change of the block itself: a write begins or ends, lines move. Made only while no
    // way out has begun; once one has (wayOut, read after the window is changed, as the way
    // out reads the window after it says so), the block is the way out's: the main thread
    // leaves it a window with no write in flight and waits for the end of the process.
    void show(std::uint32_t next) {
        std::uint32_t expected = shown;
        if (!window.compare_exchange_strong(expected, next)) waitForTheEnd();
        if (wayOut.load() != noWayOut) {
            if (next & inFlight) window.store(shown);
            waitForTheEnd();
        }
        shown = next;
    }
    [[noreturn]] static void waitForTheEnd();

    // Room for a block and one line more, with a CR beside every character at the worst.
    char block[(blockSize + longestLine) * (1 + lineEndExtra)];
    std::size_t used = 0;        // bytes
    std::size_t characters = 0;  // counted(), where a line end is more than one byte
    const bool eachPiece;
    std::atomic<std::uint32_t> window{0};
    std::uint32_t shown = 0;  // the main thread's copy of window
    // Whether a way out has begun to take the block, and whether it took it.
    enum : unsigned char { noWayOut, wayOutBegan, wayOutTook };
    std::atomic<unsigned char> wayOut{noWayOut};
};
