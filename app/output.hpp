// SPDX-License-Identifier: MIT
// Standard output as Tiltlog writes it: lines gathered in a block of its own and handed to
// the system whole.
#pragma once

#include <cstddef>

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
        if (counted() < blockSize && !eachPiece) return true;
        return writeOut(length);
    }

    // Writes what is held. False when that write failed. Makes only calls that are safe in
    // a signal handler, so a way out of the run may call it while the main thread is
    // elsewhere.
    bool finish() { return writeHeld(); }

private:
    // After addLine of a line of this length: writes the line (each piece), the full block,
    // or the whole lines before it, which then starts the next block.
    bool writeOut(std::size_t length);
    // Writes everything the block holds and empties it.
    bool writeHeld();
    // The characters held, a line end counted as one.
    std::size_t counted() const { return lineEndExtra != 0 ? characters : used; }

    // Room for a block and one line more, with a CR beside every character at the worst.
    char block[(blockSize + longestLine) * (1 + lineEndExtra)];
    std::size_t used = 0;        // bytes
    std::size_t characters = 0;  // counted(), where a line end is more than one byte
    const bool eachPiece;
};
