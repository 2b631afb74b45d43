// SPDX-License-Identifier: MIT
#include "app/output.hpp"

#include <cstring>

#include "app/output_seams.hpp"
#include "platform/process_end.hpp"
#include "platform/signal_safe.hpp"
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
    if (!writeHeld()) return false;
    if (eachPiece) return platform::writeStandardOutput(text, length);
    while (length > 0) {
        const std::size_t piece = wholeLines(text, length);
        if (!platform::writeStandardOutput(text, piece)) return false;
        text += piece;
        length -= piece;
    }
    return true;
}

bool BlockOutput::writeOut(std::size_t length) {
    if (eachPiece || counted() == blockSize) return writeHeld();
    // The line went past the block's end: the lines before it go out, and it starts the
    // next block. Until it has moved, a way out finds it where it was.
    const std::size_t held = used - length;
    show(inFlight | lines(held, used));
    const bool written = platform::writeStandardOutputAsIs(block, held);
    publish(lines(held, written ? used : held));
    if (!written) return false;
    std::memmove(block, block + held, length);
    used = length;
    characters = length - lineEndExtra;
    show(lines(0, used));
    return true;
}

bool BlockOutput::writeHeld() {
    const std::size_t length = used;
    used = characters = 0;
    if (length == 0) return true;
    show(inFlight | lines(length, length));
    const bool written = platform::writeStandardOutputAsIs(block, length);
    publish(lines(0, 0));
    return written;
}

BlockOutput::Taken BlockOutput::writeForWayOut(bool onMainThread) {
    if (wayOutBegun.exchange(true, std::memory_order_seq_cst)) return Taken::takenBefore;
    outputSeams::wayOutBegan();
    std::uint32_t now = window.load(std::memory_order_seq_cst);
    if (!onMainThread) {
        platform::Patience patience(platform::wayOutPatience);
        while ((now & inFlight) && patience.wait())
            now = window.load(std::memory_order_acquire);
    }
    if (now & inFlight) return Taken::whileWriting;
    const std::size_t start = (now & startMask) >> startShift;
    const std::size_t end = now & endMask;
    if (start == end) return Taken::nothingHeld;
    return platform::writeStandardOutputAsIs(block + start, end - start) ? Taken::written
                                                                         : Taken::writeFailed;
}

void BlockOutput::waitForTheEnd() { platform::waitForTheEnd(); }
