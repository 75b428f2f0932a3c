#pragma once

// The calibration file's writer: pieces of a copy made on several threads
// at once and written out in order by one of them.

#include <cstddef>

#include "staging/staged_file.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {

// What copy_piece returns for a piece it cannot make.
inline constexpr std::size_t piece_failed = static_cast<std::size_t>(-1);

// Makes piece `piece` of the copy from `source` into the slot_bytes bytes
// at `slot`; returns its length, or piece_failed.
using CopyPiece = std::size_t (*)(const void* source, std::size_t piece, char* slot);

struct OrderedPieces {
    std::size_t count;       // pieces 0 .. count-1, written in that order
    std::size_t threads;     // the calling one, which writes, included
    std::size_t ahead;       // pieces copied ahead at most, each in a slot
    std::size_t slot_bytes;  // the room of each slot
    CopyPiece copy_piece;
    const void* source;
};

enum class OrderedWrite {
    short_of_memory,  // the slots could not be had; nothing was written
    done,             // every piece was copied and written
    failed,           // a piece could not be made or a write failed
};

// Writes the pieces to `out` in order: the calling thread writes them and
// copies when it must, up to threads - 1 helpers started with `create` copy
// ahead of it.
[[nodiscard]] OrderedWrite write_in_order(const OrderedPieces& pieces, StagedFile& out,
                                          CreateThread create);

}  // namespace veltrim
