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
    // takes a write of this size at once, never tears a line.
    static constexpr std::size_t blockSize = 512;

    BlockOutput();
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    // Adds text. False when a write that this needed failed: the platform's
    // writeFailureReason() says why.
    bool write(const char* text, std::size_t length);
    // A line formatted in place, without a copy: up to longestLine characters, ending in a
    // line feed, written at lineSpace(), then taken with addLine(their number). False when
    // a write failed.
    static constexpr std::size_t longestLine = 32;
    char* lineSpace() { return block + used; }
    bool addLine(std::size_t length) {
        used += length;
        if (used < blockSize && !eachPiece) return true;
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

    char block[blockSize + longestLine];
    std::size_t used = 0;
    const bool eachPiece;
};
