/*
 * Checks a table's lines for plainness as the reader's own preads bring them in, so that less has
 * to be read a second time. The constructor puts watched_pread into the system call table; blocks
 * read from the watched descriptor then go through look(), which notes the stretches found plain.
 * only_plain_mentions() takes the watch off and checks just the gaps between those stretches.
 */
#include "inspect/findings/plain_line_watch.hpp"

#include <string_view>

#include "calfile/input/whole_lines.hpp"
#include "inspect/findings/plain_table.hpp"

namespace veltrim::inspect {
namespace {

// The watch in force, read by the reader's threads through watched_pread.
std::atomic<PlainLineWatch*> watch_in_force{nullptr};

}  // namespace

PlainLineWatch::PlainLineWatch(int fd, std::uint64_t size) : fd_(fd), size_(size), seen_(size)
{
    PlainLineWatch* none = nullptr;
    // One watch at a time: with another in force, or no room in seen_, watching_ stays empty and
    // only_plain_mentions() looks through the file itself.
    if (!seen_.has_room() || !watch_in_force.compare_exchange_strong(none, this))
        return;
    underneath_ = system_calls();
    SystemCalls watched = underneath_;
    watched.pread = watched_pread;
    watching_.emplace(system_call_table, watched);
}

PlainLineWatch::~PlainLineWatch()
{
    stop_watching();
}

void PlainLineWatch::stop_watching()
{
    if (watching_) {
        // The table entry goes before the pointer, since watched_pread uses the pointer without a
        // null test.
        watching_.reset();
        watch_in_force.store(nullptr);
    }
}

ssize_t PlainLineWatch::watched_pread(int fd, void* buffer, std::size_t count, off_t offset)
{
    PlainLineWatch& watch = *watch_in_force.load(std::memory_order_relaxed);
    const ssize_t got = watch.underneath_.pread(fd, buffer, count, offset);
    if (got > 0 && fd == watch.fd_)
        watch.look(static_cast<const char*>(buffer), static_cast<std::size_t>(got),
                   static_cast<std::uint64_t>(offset));
    return got;
}

void PlainLineWatch::look(const char* block, std::size_t length, std::uint64_t offset)
{
    if (!plain_.load(std::memory_order_relaxed))
        return;
    const std::string_view lines = whole_lines(offset, block, length);
    if (lines.empty())
        return;
    if (!whole_lines_are_plain(lines.data(), lines.data() + lines.size())) {
        plain_.store(false, std::memory_order_relaxed);
        return;
    }
    // Without a free slot the stretch goes unnoted and is read again later as part of a gap.
    std::size_t slot = 0;
    if (seen_.take(slot)) {
        const std::uint64_t begin = offset + static_cast<std::uint64_t>(lines.data() - block);
        seen_.note(slot, begin, begin + lines.size());
    }
}

bool PlainLineWatch::only_plain_mentions()
{
    if (!watching_)
        return inspect::only_plain_mentions(fd_, size_, 1);
    stop_watching();
    // Every stretch noted starts at a line's start and ends after a
    // newline, so what lies between two of them is whole lines.
    std::uint64_t covered = 0;
    return plain_.load() &&
           seen_.each_gap(
               UINT64_MAX,
               [&](std::uint64_t from, std::uint64_t to) { return lines_are_plain(fd_, from, to); },
               covered);
}

}  // namespace veltrim::inspect
