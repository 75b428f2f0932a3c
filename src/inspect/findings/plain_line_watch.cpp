#include "inspect/findings/plain_line_watch.hpp"

#include <algorithm>
#include <new>
#include <string_view>

#include "calfile/input/whole_lines.hpp"

#include "inspect/findings/plain_table.hpp"

namespace veltrim::inspect {
namespace {

// The watch in force, read by the reader's threads through watched_pread.
std::atomic<PlainLineWatch*> watch_in_force{nullptr};

// Room for a note of every block a reader of 16 KiB blocks or more would
// read, and of the short ones at the ends of its ranges.
std::size_t slots_for(std::uint64_t size)
{
    return static_cast<std::size_t>(size / (std::uint64_t{16} << 10)) + 1024;
}

}  // namespace

PlainLineWatch::PlainLineWatch(int fd, std::uint64_t size) : fd_(fd), size_(size)
{
    PlainLineWatch* none = nullptr;
    if (!watch_in_force.compare_exchange_strong(none, this))
        return;
    slots_ = slots_for(size);
    seen_.reset(new (std::nothrow) Stretch[slots_]);
    if (!seen_) {
        slots_ = 0;
        watch_in_force.store(nullptr);
        return;
    }
    underneath_ = system_calls();
    SystemCalls watched = underneath_;
    watched.pread = watched_pread;
    watching_.emplace(system_call_table, watched);
}

PlainLineWatch::~PlainLineWatch()
{
    if (watching_) {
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
    const char* const from = lines.data();
    const char* const end = from + lines.size();
    if (!whole_lines_are_plain(from, end)) {
        plain_.store(false, std::memory_order_relaxed);
        return;
    }
    const std::size_t slot = taken_.fetch_add(1, std::memory_order_relaxed);
    if (slot < slots_)
        seen_[slot] = {offset + static_cast<std::uint64_t>(from - block),
                       offset + static_cast<std::uint64_t>(end - block)};
}

bool PlainLineWatch::only_plain_mentions()
{
    const bool watched = watching_.has_value();
    if (watched) {
        watching_.reset();
        watch_in_force.store(nullptr);
    }
    if (!watched)
        return inspect::only_plain_mentions(fd_, size_, 1);
    return plain_.load() && gaps_are_plain();
}

// Every stretch noted starts at a line's start and ends after a newline, so
// what lies between two of them is whole lines.
bool PlainLineWatch::gaps_are_plain()
{
    const std::size_t noted = std::min(taken_.load(), slots_);
    Stretch* const first = seen_.get();
    std::sort(first, first + noted,
              [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
    std::uint64_t checked = 0;  // every line before it is checked
    for (std::size_t i = 0; i < noted; ++i) {
        if (first[i].begin > checked && !lines_are_plain(fd_, checked, first[i].begin))
            return false;
        checked = std::max(checked, first[i].end);
    }
    return lines_are_plain(fd_, checked, UINT64_MAX);
}

}  // namespace veltrim::inspect
