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
    // takes the complete lines that the block holds and writes them. One way out takes the
    // block, once: whoever calls, every later one is told `takenBefore` at once, writes
    // nothing, and cannot know whether the first has finished writing. From then on the
    // block is the way out's: a line that the main thread adds later is not written, and
    // the main thread's next change of the block waits for the end of the process. While
    // the main thread is writing lines of the block itself, a way out on another thread
    // waits for that write to end, about two seconds at most. One on the main thread, a
    // signal handler that interrupted that write, cannot know whether the write was made,
    // nor can one that waited in vain: with onMainThread true, or after the wait, it takes
    // the block and writes nothing (`whileWriting`), so the output stays whole lines in
    // order, its last ones perhaps missing, never written twice.
    enum class Taken { written, nothingHeld, writeFailed, takenBefore, whileWriting };
    Taken writeForWayOut(bool onMainThread);

private:
    // After addLine of a line of this length: writes the line (each piece), the full block,
    // or the whole lines before it, which then starts the next block.
    bool writeOut(std::size_t length);
    // Writes everything the block holds and empties it.
    bool writeHeld();
    // The characters held, a line end counted as one.
    std::size_t counted() const { return lineEndExtra != 0 ? characters : used; }

    // The protocol between the main thread and a way out.
    //
    // Who calls what: the main thread alone calls every member but writeForWayOut, and it
    // alone writes `window`, `shown`, `used`, `characters` and the block's bytes. A way
    // out calls writeForWayOut on any thread, the main one included (a signal handler).
    // It writes `wayOutBegun`, once, and reads `window` and the bytes the window shows.
    //
    // `window` is what a way out may take, in one word that every thread reads at once:
    // the complete lines not handed to the system yet are block[start, end); `inFlight`
    // says that the main thread is writing the lines before start. The bytes that a window
    // shows are never changed while it shows them: a line only grows the window at its
    // end, written before it is shown, and the line that starts the next block is copied
    // to the block's start, which the window then shows nothing of.
    //
    // The memory orders it rests on:
    // - publish() is a release store: a way out that reads the window (an acquire at
    //   least) sees the bytes of every line it shows. A line is one plain store, no
    //   locked instruction: it changes nothing that a way out could be taking wrongly.
    // - A change of the block (show) stores the window, then reads wayOutBegun; a way out
    //   sets wayOutBegun, then reads the window. Both pairs are sequentially consistent,
    //   so that at least one of the two sees the other: either the way out sees the write
    //   in flight (and waits, or takes nothing), or the main thread sees the way out (and
    //   stops before it writes a line or moves one). With a weaker order on either side,
    //   both may miss each other, and the main thread writes lines that the way out writes
    //   too, or moves them as they are written; nothing would say so.
    // - wayOutBegun is set by an exchange, which one caller alone finds false: that one
    //   takes the block; the main thread reads it only to stop.
    static constexpr std::uint32_t endMask = 0xFFFF;
    static constexpr std::uint32_t startShift = 16;
    static constexpr std::uint32_t startMask = 0x3FFFu << startShift;
    static constexpr std::uint32_t inFlight = 1u << 30;
    static std::uint32_t lines(std::size_t start, std::size_t end) {
        return static_cast<std::uint32_t>(start << startShift | end);
    }
    // One line more that a way out may take, or the end of a write: while the write was in
    // flight no way out read the block, and one that took it then (writing nothing) stops
    // the main thread at its next change.
    void publish(std::uint32_t next) {
        window.store(next, std::memory_order_release);
        shown = next;
    }
    // A change of the block itself: a write begins, or lines have moved. Once a way out
    // has begun, the block is the way out's: the main thread leaves it a window with no
    // write in flight and waits for the end of the process.
    void show(std::uint32_t next) {
        window.store(next, std::memory_order_seq_cst);
        if (wayOutBegun.load(std::memory_order_seq_cst)) {
            if (next & inFlight) window.store(shown, std::memory_order_release);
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
    // Whether a way out has taken the block. The ways out of the process pass a gate of
    // their own first (last_words.cpp), which spans more than the block (their words, the
    // release, the exceptions on Windows) and lets a later one wait until the first has
    // spoken; this flag is the block's, which the main thread reads, and holds whoever
    // calls.
    std::atomic<bool> wayOutBegun{false};
};
