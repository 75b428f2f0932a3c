#include "calfile/writer/line_layout.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "calfile/input/file_range.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/line_chunks.hpp"
#include "calfile/writer/line_halves.hpp"
#include "calfile/writer/newline_marks.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "common/nothrow_array.hpp"

namespace veltrim {
namespace {

// What finish() may read again: past it, the copy's own measure, on
// threads, is the quicker.
std::uint64_t most_read_again(std::uint64_t size)
{
    return size / 16 + (std::uint64_t{64} << 10);
}

}  // namespace

// Tallies consecutive chunks, range by range: each range's share goes to
// the layout once the lines move on to another range, and at done().
class LineLayout::Tallying {
public:
    explicit Tallying(LineLayout& layout) : layout_(layout) {}
    Tallying(const Tallying&) = delete;
    Tallying& operator=(const Tallying&) = delete;
    ~Tallying() = default;

    // Whether the next chunk starts a line.
    [[nodiscard]] bool at_line_start() const { return at_line_start_; }

    // The next chunk, which starts at `at` of the file.
    void take(std::uint64_t at, std::string_view chunk)
    {
        take_measured(at, mentions_power_delta(chunk.data(), chunk.size()),
                      chunk.back() == '\n');
    }

    // The same, for a chunk already known to mention the name or not, and
    // to end its line or not.
    void take_measured(std::uint64_t at, bool mentions, bool ends_line)
    {
        if (at_line_start_) {
            // The range found again only when the line has left it: a
            // division for every line cost more than the rest of this.
            const bool elsewhere = at < range_begin_ || at >= range_end_;
            if (elsewhere || first_line_ == no_line) {
                done();
                if (elsewhere)
                    move_to_range_of(at);
                first_line_ = at;
            }
        }
        if (mentions)
            ++mentions_;
        else
            ++plain_chunks_;
        at_line_start_ = ends_line;
    }

    void done()
    {
        layout_.tally(range_, first_line_, mentions_, plain_chunks_);
        first_line_ = no_line;
        mentions_ = 0;
        plain_chunks_ = 0;
    }

private:
    void move_to_range_of(std::uint64_t at)
    {
        const std::uint64_t bytes = layout_.range_bytes_;
        range_ = static_cast<std::size_t>(at / bytes);
        range_begin_ = at - at % bytes;
        range_end_ = range_begin_ > UINT64_MAX - bytes ? UINT64_MAX : range_begin_ + bytes;
    }

    LineLayout& layout_;
    std::size_t range_ = 0;
    std::uint64_t range_begin_ = 0;
    std::uint64_t range_end_ = layout_.range_bytes_;
    std::uint64_t first_line_ = no_line;
    std::size_t mentions_ = 0;
    std::size_t plain_chunks_ = 0;
    bool at_line_start_ = true;
};

LineLayout::LineLayout(std::uint64_t size, std::uint64_t range_bytes,
                       std::uint64_t longest_range)
    : size_(size),
      range_bytes_(range_bytes < 1 ? 1 : range_bytes),
      longest_range_(longest_range),
      seen_(size)
{
    range_count_ = size == 0 ? 0 : static_cast<std::size_t>((size - 1) / range_bytes_ + 1);
    tallies_.reset(new (std::nothrow) RangeTally[range_count_ == 0 ? 1 : range_count_]);
    if (tallies_ == nullptr || !seen_.has_room()) {
        tallies_.reset();
        return;
    }
    for (std::size_t i = 0; i < range_count_; ++i) {
        tallies_[i].first_line.store(no_line, std::memory_order_relaxed);
        tallies_[i].mentions.store(0, std::memory_order_relaxed);
        tallies_[i].plain_chunks.store(0, std::memory_order_relaxed);
    }
    // Without it, each line across two stretches is read again.
    halves_.reset(new (std::nothrow) LineHalves);
}

void LineLayout::tally(std::size_t range, std::uint64_t first_line, std::size_t mentions,
                       std::size_t plain_chunks)
{
    if (range >= range_count_ || first_line == no_line)
        return;
    RangeTally& tally = tallies_[range];
    std::uint64_t known = tally.first_line.load(std::memory_order_relaxed);
    while (first_line < known &&
           !tally.first_line.compare_exchange_weak(known, first_line, std::memory_order_relaxed)) {
    }
    if (mentions != 0)
        tally.mentions.fetch_add(mentions, std::memory_order_relaxed);
    if (plain_chunks != 0)
        tally.plain_chunks.fetch_add(plain_chunks, std::memory_order_relaxed);
}

// The whole lines `lines`, from `begin` of the file, chunk by chunk as the
// copy cuts them.
void LineLayout::measure_chunks(Tallying& tallying, std::uint64_t begin, std::string_view lines)
{
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t chunk = chunk_length(lines.data() + at, lines.size() - at);
        tallying.take(begin + at, lines.substr(at, chunk));
        at += chunk;
    }
}

// The same, from where the newlines of 64 bytes at a time lie: a line short
// enough to be one chunk, as nearly every line of a calibration file is,
// mentions the name when it ends with the closing tag, and is searched for
// it otherwise.  A longer line goes chunk by chunk, since the name may then
// straddle two chunks.
void LineLayout::measure_lines(Tallying& tallying, std::uint64_t begin, std::string_view lines)
{
    constexpr std::size_t end_length = sizeof power_delta_line_end - 1;
    const char* const data = lines.data();
    const std::size_t total = lines.size();
    std::size_t line = 0;
    for (std::size_t block = 0; block < total; block += newline_marks_block) {
        std::uint64_t newlines = 0;
        if (total - block >= newline_marks_block) {
            newlines = newline_marks(data + block);
        } else {
            // Zeros past the end are no newlines.
            char tail[newline_marks_block] = {};
            std::memcpy(tail, data + block, total - block);
            newlines = newline_marks(tail);
        }
        for (; newlines != 0; newlines &= newlines - 1) {
            const auto newline = static_cast<std::size_t>(std::countr_zero(newlines));
            const std::size_t end = block + newline + 1;
            const std::size_t length = end - line;
            const char* const text = data + line;
            if (length < line_buffer_size) {
                const bool ends_as_a_value =
                    length >= end_length &&
                    std::memcmp(text + length - end_length, power_delta_line_end, end_length) == 0;
                const bool mentions = ends_as_a_value || mentions_power_delta(text, length);
                tallying.take_measured(begin + line, mentions, true);
            } else {
                measure_chunks(tallying, begin + line, lines.substr(line, length));
            }
            line = end;
        }
    }
}

void LineLayout::seen(std::uint64_t position, const char* data, std::size_t length)
{
    if (tallies_ == nullptr || length == 0)
        return;
    // A stretch from the middle of the file begins with the end of a line
    // begun before it, up to its first newline; without one, it holds
    // neither a line nor a half of one.  The whole lines follow, up to the
    // last newline, and then the start of a line that runs on past it.
    std::size_t whole_from = 0;
    if (position != 0) {
        const void* const newline = std::memchr(data, '\n', length);
        if (newline == nullptr)
            return;
        whole_from = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
    }
    const void* const last = memrchr(data + whole_from, '\n', length - whole_from);
    const std::size_t whole_to =
        last == nullptr ? whole_from
                        : static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
    if (whole_to > whole_from)
        measure_stretch(position + whole_from,
                        std::string_view(data + whole_from, whole_to - whole_from));
    if (halves_ == nullptr)
        return;
    LineHalves::Line line{};
    if (position != 0 && halves_->second_half(position, data, whole_from, line))
        measure_stretch(line.begin, std::string_view(line.bytes, line.length));
    if (halves_->first_half(position + whole_to, data + whole_to, length - whole_to, line))
        measure_stretch(line.begin, std::string_view(line.bytes, line.length));
}

// Measures the whole lines `lines`, from `begin` of the file, and notes
// them seen; where no note is left, leaves them to finish().
void LineLayout::measure_stretch(std::uint64_t begin, std::string_view lines)
{
    std::size_t slot = 0;
    if (!seen_.take(slot))
        return;
    Tallying tallying(*this);
    measure_lines(tallying, begin, lines);
    tallying.done();
    seen_.note(slot, begin, begin + lines.size());
}

// Measures the lines that start in [from, to), `from` being a line's start,
// the last reading on past `to` to its newline or the end of the file.
bool LineLayout::measure_again(int fd, std::uint64_t from, std::uint64_t to)
{
    // Most of what is measured again is a line or two: a full buffer read
    // for each would cost what the copy's own measure does.
    constexpr std::uint64_t most = std::uint64_t{64} << 10;
    constexpr std::uint64_t least = 256;
    const std::uint64_t wanted = std::clamp(to - from + 1, least, most);
    const std::unique_ptr<char[]> buffer = new_buffer(static_cast<std::size_t>(wanted));
    if (buffer == nullptr)
        return false;
    FileRange input(fd, from, FileRange::no_end);
    LineChunks chunks(input, buffer.get(), static_cast<std::size_t>(wanted));
    char spare[line_buffer_size];
    Tallying tallying(*this);
    std::uint64_t at = from;
    while (!tallying.at_line_start() || at < to) {
        const std::string_view chunk = chunks.next(spare);
        if (chunk.empty())
            break;
        tallying.take(at, chunk);
        at += chunk.size();
    }
    tallying.done();
    if (input.failed())
        return false;
    last_line_end_ = std::max(last_line_end_, at);
    return true;
}

bool LineLayout::finish(int fd)
{
    if (tallies_ == nullptr)
        return false;
    // The stretches hold whole lines, so what lies between two is whole
    // lines too.
    const std::uint64_t allowed = most_read_again(size_);
    std::uint64_t covered = 0;
    const bool measured = seen_.each_gap(
        size_,
        [&](std::uint64_t from, std::uint64_t to) {
            read_again_ += to - from;
            return read_again_ <= allowed && measure_again(fd, from, to);
        },
        covered);
    if (!measured)
        return false;
    last_line_end_ = std::max(last_line_end_, covered);
    return put_together();
}

// Each range's lines run on to the first line of the next range that has
// one, the last range's to the end of the last line.
bool LineLayout::put_together()
{
    ranges_ = new_zeroed_array<LineRange>(range_count_ == 0 ? 1 : range_count_);
    if (ranges_ == nullptr)
        return false;
    LineRange* previous = nullptr;
    for (std::size_t k = 0; k < range_count_; ++k) {
        const std::uint64_t line = tallies_[k].first_line.load(std::memory_order_relaxed);
        if (line == no_line)
            continue;
        if (previous != nullptr)
            previous->end = line;
        ranges_[k] = {line, 0, tallies_[k].mentions.load(std::memory_order_relaxed),
                      tallies_[k].plain_chunks.load(std::memory_order_relaxed), 0};
        previous = &ranges_[k];
    }
    if (previous != nullptr)
        previous->end = last_line_end_;
    // A range whose last line runs on further than the copy's buffer holds
    // is the plain copy's.
    for (std::size_t k = 0; k < range_count_; ++k) {
        const LineRange& range = ranges_[k];
        const std::uint64_t from = k == 0 ? 0 : k * range_bytes_ - 1;
        if (range.end != range.begin && range.end - from >= longest_range_)
            return false;
    }
    return true;
}

}  // namespace veltrim
