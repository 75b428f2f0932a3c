#include "inspect/findings/alignment_findings.hpp"

#include <string>

namespace veltrim::inspect {
namespace {

std::string places_text(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " place" : " places");
}

}  // namespace

AlignmentFindings::AlignmentFindings(int fd, std::uint64_t spare_values)
    : reader_(fd), writer_(fd), spare_values_(spare_values)
{
}

void AlignmentFindings::place(std::uint64_t line, std::uint64_t index, std::deque<Placed>& into)
{
    if (places_ == 0 || line != last_placed_line_) {
        ++places_;
        last_placed_line_ = line;
    }
    into.push_back({line, places_, index});
}

void AlignmentFindings::out_of_values(const Placed& chunk)
{
    // veltrim's writer stops here; what follows is never written.
    out_of_values_ = Finding{FindingKind::too_few_values, chunk.line,
                             "the update reaches mention " + std::to_string(chunk.index + 1) +
                                 " of power_delta here with only " +
                                 std::to_string(*values_to_write_) +
                                 " values to write: an update fails with status 74"};
    writer_ended_ = true;
    next_written_.reset();
}

void AlignmentFindings::reader_ends()
{
    reader_ended_ = true;
    if (reads_ == 0) {
        // Nothing read, nothing written.
        writer_ended_ = true;
        next_written_.reset();
        written_.clear();
        return;
    }
    values_to_write_ = reads_ + spare_values_;
    // The chunks still waiting for a value may hold the first that finds
    // none; they come in order.
    for (const Placed& chunk : written_) {
        if (chunk.index == *values_to_write_) {
            out_of_values(chunk);
            return;
        }
    }
}

bool AlignmentFindings::advance()
{
    if (!next_read_ && !reader_ended_) {
        std::uint64_t line = 0;
        if (reader_.next(line)) {
            next_read_ = line;
            ++reads_;
        } else {
            reader_ends();
        }
    }
    if (!next_written_ && !writer_ended_) {
        std::uint64_t line = 0;
        if (writer_.next(line))
            next_written_ = line;
        else
            writer_ended_ = true;
    }
    if (!next_read_ && !next_written_)
        return false;
    // On a line that both give and take, the value is placed first: the
    // place is the line's either way.
    const bool read_first = next_read_ && (!next_written_ || *next_read_ <= *next_written_);
    // A value or a chunk that nothing on the other side can pair with any
    // more is not kept; a chunk still counts towards the values written.
    if (read_first) {
        const bool pairs = !(writer_ended_ && !next_written_ && written_.empty());
        if (pairs)
            place(*next_read_, 0, read_);
        next_read_.reset();
        return true;
    }
    const std::uint64_t line = *next_written_;
    next_written_.reset();
    const std::uint64_t index = chunks_++;
    if (values_to_write_ && index == *values_to_write_) {
        out_of_values(Placed{line, 0, index});
        return true;
    }
    // Before the reader has ended, any chunk may turn out to be the first
    // without a value, and waits.
    if (!(reader_ended_ && !next_read_ && read_.empty()))
        place(line, index, written_);
    return true;
}

bool AlignmentFindings::compare(const Placed& read, const Placed& written, Finding& finding)
{
    const std::int64_t shift =
        static_cast<std::int64_t>(written.place) - static_cast<std::int64_t>(read.place);
    const bool changed = shift != 0 && shift != shift_;
    shift_ = shift;
    if (!changed)
        return false;
    const std::uint64_t by = static_cast<std::uint64_t>(shift < 0 ? -shift : shift);
    finding = Finding{FindingKind::misaligned, written.line,
                      "the value read on line " + std::to_string(read.line) +
                          " is written here: from here on every value lands " + places_text(by) +
                          (shift < 0 ? " earlier" : " later") + " than the line it came from"};
    return true;
}

bool AlignmentFindings::next(Finding& finding)
{
    for (;;) {
        while (!read_.empty() && !written_.empty()) {
            const Placed read = read_.front();
            const Placed written = written_.front();
            read_.pop_front();
            written_.pop_front();
            if (compare(read, written, finding))
                return true;
        }
        // Once the writer has ended with nothing waiting, no pair is left to
        // make; a writer out of values is told last, after every pair before
        // it.  While only the reader has ended, the writer's scan goes on to
        // find where it would run out.
        const bool no_more_pairs = writer_ended_ && !next_written_ && written_.empty();
        if (no_more_pairs || !advance()) {
            if (!out_of_values_)
                return false;
            finding = std::move(*out_of_values_);
            out_of_values_.reset();
            return true;
        }
    }
}

}  // namespace veltrim::inspect
