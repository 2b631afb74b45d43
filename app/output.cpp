// SPDX-License-Identifier: MIT
#include "app/output.hpp"

#include <cstring>

#include "platform/interrupts.hpp"
#include "platform/standard_output.hpp"

namespace {

// The length of the longest run of whole lines at the start of text that fits a block: up
// to its last line feed, or a whole block when a line is longer than one.
std::size_t wholeLines(const char* text, std::size_t length) {
    if (length <= BlockOutput::blockSize) return length;
    for (std::size_t end = BlockOutput::blockSize; end > 0; --end)
        if (text[end - 1] == '\n') return end;
    return BlockOutput::blockSize;
}

}  // namespace

BlockOutput::BlockOutput() : eachPiece(platform::standardOutputWantsEachLine()) {}

bool BlockOutput::write(const char* text, std::size_t length) {
    if (eachPiece) return platform::writeStandardOutput(text, length);
    if (used + length > blockSize && !writeHeld()) return false;
    while (length > blockSize) {
        const std::size_t piece = wholeLines(text, length);
        if (!platform::writeStandardOutput(text, piece)) return false;
        text += piece;
        length -= piece;
    }
    std::memcpy(block + used, text, length);
    used += length;
    show(lines(0, used));
    return used < blockSize || writeHeld();
}

bool BlockOutput::writeOut(std::size_t length) {
    if (eachPiece || used == blockSize) return writeHeld();
    // The line went past the block's end: the lines before it go out, and it starts the
    // next block. Until it has moved, a way out finds it where it was.
    const std::size_t held = used - length;
    show(inFlight | lines(held, used));
    const bool written = platform::writeStandardOutput(block, held);
    show(lines(held, written ? used : held));
    if (!written) return false;
    std::memmove(block, block + held, length);
    used = length;
    show(lines(0, used));
    return true;
}

bool BlockOutput::writeHeld() {
    const std::size_t length = used;
    used = 0;
    if (length == 0) return true;
    show(inFlight | lines(length, length));
    const bool written = platform::writeStandardOutput(block, length);
    show(lines(0, 0));
    return written;
}

BlockOutput::Taken BlockOutput::writeForWayOut(bool onMainThread) {
    std::uint32_t now = window.load();
    do {
        if (now & taken) return Taken::takenBefore;
        if ((now & inFlight) && !onMainThread) return Taken::busy;
    } while (!window.compare_exchange_weak(now, taken));
    if (now & inFlight) return Taken::whileWriting;
    const std::size_t start = (now & startMask) >> startShift;
    const std::size_t end = now & endMask;
    if (start == end) return Taken::nothingHeld;
    return platform::writeStandardOutput(block + start, end - start) ? Taken::written
                                                                     : Taken::writeFailed;
}

void BlockOutput::waitForTheEnd() {
    for (;;) platform::pause(60000);
}
