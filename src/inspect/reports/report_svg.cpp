/*
 * Draws an inspection as one SVG page: a title and summary, a plot of the stored and smoothed
 * values with marks for findings, and below it the magnitude response of the taps in decibels.
 * render_svg appends everything to one string in painting order, since later elements cover
 * earlier ones. Each plot sets up a Frame, whose two Scales turn data into page positions, and
 * draws its axes, curves and marks through it. Tables longer than plot_columns are reduced to that
 * many columns, so the curves do not grow with the table. Text taken from the inspection passes
 * through xml_escaped.
 */
#include "inspect/reports/report_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <vector>

#include "inspect/analysis/finding_marks.hpp"
#include "inspect/analysis/frequency_response.hpp"
#include "inspect/analysis/plot_columns.hpp"
#include "inspect/reports/number_text.hpp"

namespace veltrim::inspect {
namespace {

// Positions are in the units of the viewBox. The values plot ends at 90 + 330 = 420 and the
// response plot starts at 500; the 80 units between hold the tick labels, the axis label and the
// findings legend.
constexpr double page_width = 1000.0;
constexpr double page_height = 800.0;
constexpr double plot_left = 90.0;
// One unit for each column, so a reduced series has its columns about one unit apart.
constexpr double plot_width = static_cast<double>(plot_columns);
constexpr double values_top = 90.0;
constexpr double values_height = 330.0;
constexpr double response_top = 500.0;
constexpr double response_height = 240.0;
// Below this the response is drawn on the plot's floor.
constexpr double response_floor = -140.0;

// Shared by each curve or mark and its legend, so that the two cannot drift apart.
constexpr char stored_colour[] = "#1f77b4";
constexpr char smoothed_colour[] = "#d62728";
constexpr char response_colour[] = "#2ca02c";
constexpr char finding_colour[] = "#ff7f0e";

void append_format(std::string& out, const char* format, double a, double b)
{
    char text[96];
    const int length = std::snprintf(text, sizeof text, format, a, b);
    // snprintf returns the length the whole text would have had, so the count is capped at the 95
    // characters that fit; a negative result, an error, appends nothing.
    if (length > 0)
        out.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

std::string coordinate(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// How many bytes of valid UTF-8 start `text`, 0 when none.
std::size_t utf8_length(std::string_view text)
{
    // `text` must not be empty, since byte 0 is read at once; xml_escaped's loop sees to that. The
    // cast matters where char is signed: bytes from 0x80 up would compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned int code = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only codes beyond
    // U+10FFFF, so the ranges leave them out. A stray continuation byte matches no range either.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code = (code << 6U) | (byte(i) & 0x3FU);
    }
    // A code that would fit in fewer bytes is invalid, such as E0 80 80; two-byte forms need no
    // test because the lead range has excluded them.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // U+FFFE and U+FFFF are no XML characters either.
    const bool excluded = code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF;
    return overlong || surrogate || excluded ? 0 : length;
}

// An axis range and the distance between its ticks. The range spans a whole number of steps, so
// that the last tick of ticks_of lands on `high`.
struct Scale {
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
};

// A range that takes in [low, high], with about `ticks` round steps.
Scale nice_scale(double low, double high, int ticks, double smallest_step)
{
    // An empty range would give a step of zero, so it is widened on both sides by a tenth of its
    // value, at least 1: 50 to 50 becomes 45 to 55.
    if (!(high > low)) {
        const double margin = std::max(1.0, std::fabs(low) * 0.1);
        low -= margin;
        high += margin;
    }
    // The raw step is rounded to 1, 2, 5 or 10 times a power of ten. For 0 to 999 with 8 ticks it
    // is 124.875, the magnitude is 100 and the ratio about 1.25, so the step is 100 and the range
    // returned 0 to 1000.
    const double raw = (high - low) / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / magnitude;
    double step = (ratio < 1.5 ? 1.0 : ratio < 3.0 ? 2.0 : ratio < 7.0 ? 5.0 : 10.0) * magnitude;
    // A step too fine for the size of the numbers would never move a tick.
    step = std::max({step, smallest_step, (std::fabs(low) + std::fabs(high)) * 1e-9});
    // Rounding outward to multiples of the step keeps both given ends inside the range.
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

std::string tick_label(double value, double step)
{
    // Rounding can leave a tick meant for zero at something like 5e-17, or at negative zero; both
    // should read "0".
    if (std::fabs(value) < step * 1e-6)
        value = 0.0;
    char text[32];
    // Whole numbers in full: an index axis reads 1000000, not 1e+06.
    if (std::fabs(value) < 1e15 && value == std::round(value))
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A series drawn as polylines: a point that is no number breaks the line.
class Polyline {
public:
    // The string is held by reference and the name and colour as bare pointers, so all three must
    // outlive the object. The destructor ends an open element, so the object has to go out of
    // scope before anything else is appended to the string.
    Polyline(std::string& out, const char* name, const char* colour)
        : out_(out), name_(name), colour_(colour)
    {
    }
    Polyline(const Polyline&) = delete;
    Polyline& operator=(const Polyline&) = delete;
    ~Polyline() { gap(); }

    void point(double x, double y)
    {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            gap();
            return;
        }
        // The element is started only by a finite point, so a series without one writes nothing.
        if (!open_) {
            out_ += "<polyline class=\"";
            out_ += name_;
            out_ += "\" fill=\"none\" stroke=\"";
            out_ += colour_;
            out_ += "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"";
            open_ = true;
        } else {
            out_ += ' ';
        }
        out_ += coordinate(x);
        out_ += ',';
        out_ += coordinate(y);
    }

    // Ends the current element, if there is one; the next finite point starts another. Calling it
    // twice in a row is harmless.
    void gap()
    {
        if (open_)
            out_ += "\"/>\n";
        open_ = false;
    }

private:
    std::string& out_;
    const char* name_;
    const char* colour_;
    bool open_ = false;
};

// The ticks of a scale, from its low end to its high end.
std::vector<double> ticks_of(const Scale& scale)
{
    // Rounded because the division may fall just short of a whole number, which would lose the
    // last tick.
    const double steps = std::round((scale.high - scale.low) / scale.step);
    std::vector<double> ticks;
    // Each tick is computed from the low end instead of from the one before, so errors do not add
    // up. The bound of 100 limits the loop to 101 ticks whatever the scale.
    for (int i = 0; i <= 100 && static_cast<double>(i) <= steps; ++i)
        ticks.push_back(scale.low + static_cast<double>(i) * scale.step);
    return ticks;
}

// A plot's rectangle on the page and the scales that map data into it. Neither scale may have
// equal ends, since both mappings divide by the range.
struct Frame {
    double left, top, width, height;
    Scale x, y;

    double to_x(double value) const
    {
        return left + (value - x.low) / (x.high - x.low) * width;
    }
    double to_y(double value) const
    {
        // SVG's y grows downward, so the distance is taken from the high end: with top 90, height
        // 330 and a scale from -1 to 1, the value 0 lands at 90 + 165 = 255.
        return top + (y.high - value) / (y.high - y.low) * height;
    }
};

// `text` is escaped here, so callers pass it raw; escaping it beforehand would show the entities.
// `extra` goes into the tag as it stands and must be complete attributes with a leading space.
void text_at(std::string& out, double x, double y, const char* anchor, const std::string& text,
             const char* extra = "")
{
    out += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" +
           anchor + "\"" + extra + ">" + xml_escaped(text) + "</text>\n";
}

// The frame, grid, ticks and labels of one plot.
void draw_axes(std::string& out, const Frame& frame, const std::string& x_label,
               const std::string& y_label)
{
    out += "<g class=\"axes\" stroke=\"#bbbbbb\" stroke-width=\"0.5\">\n";
    const double right = frame.left + frame.width;
    const double bottom = frame.top + frame.height;
    // The grid lines run 5 units past the frame, below it here and to its left in the next loop,
    // and so serve as tick marks too.
    for (const double t : ticks_of(frame.x)) {
        const std::string x = coordinate(frame.to_x(t));
        out.append("<line x1=\"").append(x).append("\" y1=\"").append(coordinate(frame.top));
        out.append("\" x2=\"").append(x).append("\" y2=\"").append(coordinate(bottom + 5.0));
        out.append("\"/>\n");
    }
    for (const double t : ticks_of(frame.y)) {
        const std::string y = coordinate(frame.to_y(t));
        out.append("<line x1=\"").append(coordinate(frame.left - 5.0)).append("\" y1=\"").append(y);
        out.append("\" x2=\"").append(coordinate(right)).append("\" y2=\"").append(y);
        out.append("\"/>\n");
    }
    out += "</g>\n<rect x=\"" + coordinate(frame.left) + "\" y=\"" + coordinate(frame.top) +
           "\" width=\"" + coordinate(frame.width) + "\" height=\"" +
           coordinate(frame.height) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
    // Labels are written after the group is closed, because text inside it would inherit the
    // grid's stroke.
    for (const double t : ticks_of(frame.x))
        text_at(out, frame.to_x(t), bottom + 18.0, "middle", tick_label(t, frame.x.step));
    // The 4 units lower the baseline, so that the figures stand roughly centred on their grid
    // line.
    for (const double t : ticks_of(frame.y))
        text_at(out, frame.left - 8.0, frame.to_y(t) + 4.0, "end", tick_label(t, frame.y.step));
    text_at(out, frame.left + frame.width / 2.0, bottom + 38.0, "middle", x_label);
    const double middle = frame.top + frame.height / 2.0;
    // The label is turned about its own anchor point, so it stays centred on the plot's height and
    // reads upward.
    std::string rotate = " transform=\"rotate(-90 ";
    rotate += coordinate(frame.left - 62.0) + " " + coordinate(middle) + ")\"";
    text_at(out, frame.left - 62.0, middle, "middle", y_label, rotate.c_str());
}

void draw_series(std::string& out, const Frame& frame, std::span<const float> values,
                 const char* name, const char* colour)
{
    Polyline line(out, name, colour);
    const std::size_t count = values.size();
    // With few enough values each gets its own point, and the x position is simply its index.
    if (count <= plot_columns) {
        for (std::size_t i = 0; i < count; ++i)
            line.point(frame.to_x(static_cast<double>(i)),
                       frame.to_y(static_cast<double>(values[i])));
        return;
    }
    const std::vector<ColumnRange> ranges = column_ranges(values, plot_columns);
    for (std::size_t c = 0; c < plot_columns; ++c) {
        const ColumnRange& range = ranges[c];
        // A column without a range breaks the line, as a single value that is not finite does
        // above.
        if (!range.any) {
            line.gap();
            continue;
        }
        // The column is drawn at the middle of the indices it covers: one that holds 10 to 13
        // stands at 11.5.
        const double first = static_cast<double>(column_start(c, count, plot_columns));
        const double last = static_cast<double>(column_start(c + 1, count, plot_columns)) - 1.0;
        const double x = frame.to_x((first + last) / 2.0);
        // Both extremes at the same x make a vertical stroke, so a single spike among many values
        // stays visible.
        line.point(x, frame.to_y(static_cast<double>(range.low)));
        line.point(x, frame.to_y(static_cast<double>(range.high)));
    }
}

// A tick under the plot's floor at each value, or column of values, that
// stands on a line with a finding, and the legend's word for them.
void draw_finding_marks(std::string& out, const Inspection& inspection, const Frame& frame)
{
    const std::size_t count = inspection.run.value_count;
    // The same division as in draw_series, so that each mark belongs to one point or column of the
    // curves.
    const std::size_t columns = count <= plot_columns ? count : plot_columns;
    const std::vector<bool> marks = finding_marks(inspection, columns);
    const double bottom = frame.top + frame.height;
    bool any = false;
    // The ticks are gathered apart from `out`, so that without a mark neither an empty group nor a
    // legend is written.
    std::string ticks = "<g class=\"findings\" stroke=\"";
    ticks += finding_colour;
    ticks += "\" stroke-width=\"2\">\n";
    for (std::size_t c = 0; c < columns; ++c) {
        if (!marks[c])
            continue;
        any = true;
        double index = static_cast<double>(c);
        if (count > plot_columns) {
            const double first = static_cast<double>(column_start(c, count, plot_columns));
            const double last = static_cast<double>(column_start(c + 1, count, plot_columns)) - 1.0;
            // The same midpoint as in draw_series, which puts the mark straight below its column.
            index = (first + last) / 2.0;
        }
        const std::string x = coordinate(frame.to_x(index));
        ticks.append("<line x1=\"").append(x).append("\" y1=\"").append(coordinate(bottom - 8.0));
        ticks.append("\" x2=\"").append(x).append("\" y2=\"").append(coordinate(bottom)).append("\"/>\n");
    }
    if (!any)
        return;
    out += ticks + "</g>\n";
    // On the line of the x axis label, near the right edge of the plot.
    const double legend_y = frame.top + frame.height + 38.0;
    const double mark_x = frame.left + frame.width - 250.0;
    out += "<line x1=\"" + coordinate(mark_x) + "\" y1=\"" + coordinate(legend_y - 10.0) +
           "\" x2=\"" + coordinate(mark_x) + "\" y2=\"" + coordinate(legend_y) + "\" stroke=\"" +
           finding_colour + "\" stroke-width=\"2\"/>\n";
    text_at(out, mark_x + 6.0, legend_y, "start", "a value on a line with a finding");
}

void draw_values(std::string& out, const Inspection& inspection)
{
    const std::size_t count = inspection.run.value_count;
    std::span<const float> stored;
    std::span<const float> smoothed;
    // The stored values start `taps` entries into padded, the smoothed ones at output_offset in
    // filtered. Index i of either span then means the same value of the table. Without values both
    // spans stay empty and neither buffer is touched.
    if (count > 0) {
        stored = {inspection.run.padded.data() + inspection.arguments.taps, count};
        smoothed = {inspection.run.filtered.data() + inspection.run.output_offset, count};
    }

    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const std::span<const float> series : {stored, smoothed}) {
        for (const float value : series) {
            // Only finite values shape the scale; one infinity would otherwise leave no usable
            // range.
            if (std::isfinite(value)) {
                low = std::min(low, static_cast<double>(value));
                high = std::max(high, static_cast<double>(value));
            }
        }
    }
    // `low` is still infinite when no finite value was met, and a plain range from -1 to 1 is used
    // instead.
    if (!std::isfinite(low)) {
        low = -1.0;
        high = 1.0;
    }
    // For one value or none the axis runs from 0 to 1; nice_scale would widen 0 to 0 into -1 to 1.
    const double last_index = count > 1 ? static_cast<double>(count - 1) : 1.0;
    const Frame frame{plot_left, values_top, plot_width, values_height,
                      nice_scale(0.0, last_index, 8, 1.0), nice_scale(low, high, 6, 0.0)};
    draw_axes(out, frame, "index of the value in the table", "power_delta");
    // The clip path is defined by render_svg with the rectangle of this frame; the two must be
    // changed together.
    out += "<g clip-path=\"url(#values-clip)\">\n";
    draw_series(out, frame, stored, "stored", stored_colour);
    draw_series(out, frame, smoothed, "smoothed", smoothed_colour);
    out += "</g>\n";
    draw_finding_marks(out, inspection, frame);
    if (count == 0)
        text_at(out, plot_left + plot_width / 2.0, values_top + values_height / 2.0, "middle",
                "no value read");

    const double legend_y = values_top - 10.0;
    out += "<line x1=\"" + coordinate(plot_left) + "\" y1=\"" + coordinate(legend_y - 4.0) +
           "\" x2=\"" + coordinate(plot_left + 24.0) + "\" y2=\"" +
           coordinate(legend_y - 4.0) + "\" stroke=\"" + stored_colour +
           "\" stroke-width=\"2\"/>\n";
    text_at(out, plot_left + 30.0, legend_y, "start", "stored");
    out += "<line x1=\"" + coordinate(plot_left + 90.0) + "\" y1=\"" +
           coordinate(legend_y - 4.0) + "\" x2=\"" + coordinate(plot_left + 114.0) +
           "\" y2=\"" + coordinate(legend_y - 4.0) + "\" stroke=\"" + smoothed_colour +
           "\" stroke-width=\"2\"/>\n";
    text_at(out, plot_left + 120.0, legend_y,
            "start", "smoothed (the value the update file would carry)");
    if (count > plot_columns)
        text_at(out, plot_left + plot_width, legend_y, "end",
                "each column: smallest and greatest of its values");
}

void draw_response(std::string& out, const Inspection& inspection)
{
    const std::vector<ResponsePoint> response =
        magnitude_response(inspection.run.taps, response_intervals);
    // Starting both at 0 keeps the 0 dB line on the plot whatever the response.
    double high = 0.0;
    double low = 0.0;
    for (const ResponsePoint& point : response) {
        if (std::isfinite(point.decibels)) {
            high = std::max(high, point.decibels);
            low = std::min(low, point.decibels);
        }
    }
    // A deep notch would squeeze the rest of the curve: a response from -300 to 0 dB gets an axis
    // from -140 to 0 in steps of 20.
    low = std::max(low, response_floor);
    const Frame frame{plot_left, response_top, plot_width, response_height,
                      Scale{0.0, 0.5, 0.05}, nice_scale(low, high, 6, 0.0)};
    draw_axes(out, frame, "frequency, as a fraction of the sampling rate",
              "magnitude (dB)");
    {
        // The block ends the polyline before the cutoff line is appended to the same string.
        Polyline line(out, "response", response_colour);
        for (const ResponsePoint& point : response) {
            // Zeros of the response sit on the floor rather than vanish.
            const double decibels =
                std::isnan(point.decibels) ? point.decibels
                                           : std::max(point.decibels, frame.y.low);
            line.point(frame.to_x(point.frequency), frame.to_y(decibels));
        }
    }

    // Only the size of the cutoff counts here, for the line and its label alike: -0.1 is marked at
    // 0.1.
    const double cutoff = std::fabs(static_cast<double>(inspection.arguments.cutoff));
    const std::string cutoff_text =
        "cutoff " + shortest_text(std::fabs(inspection.arguments.cutoff));
    // The axis ends at 0.5, so a larger cutoff has no place on it and is only named in the corner.
    if (cutoff <= 0.5) {
        const std::string x = coordinate(frame.to_x(cutoff));
        out += "<line class=\"cutoff\" x1=\"" + x + "\" y1=\"" + coordinate(frame.top) +
               "\" x2=\"" + x + "\" y2=\"" + coordinate(frame.top + frame.height) +
               "\" stroke=\"#555555\" stroke-dasharray=\"6 4\"/>\n";
        text_at(out, frame.to_x(cutoff) + 6.0, frame.top + 16.0, "start", cutoff_text);
    } else {
        text_at(out, frame.left + frame.width - 8.0, frame.top + 16.0, "end",
                cutoff_text + ": beyond half the sampling rate");
    }
}

}  // namespace

std::string xml_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Each pass removes at least one byte, so the loop ends on malformed text too.
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8_length(text);
        // XML 1.0 allows no control characters below 0x20 but tab, line feed and carriage return,
        // not even as character references.
        const bool forbidden_control = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
        // Only one byte is replaced, by visible text such as \x07, and decoding resumes at the
        // next, so valid characters after a bad byte are kept.
        if (length == 0 || forbidden_control) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned int>(byte));
            out += escape;
            text.remove_prefix(1);
            continue;
        }
        switch (text[0]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Copies the whole sequence; its continuation bytes must not be looked at alone, where
        // they would count as invalid.
        default: out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string render_svg(const Inspection& inspection)
{
    const UpdateArguments& arguments = inspection.arguments;
    const std::string title = inspection.file + "  " + shortest_text(arguments.cutoff) + " " +
                              std::to_string(arguments.taps) + " " +
                              std::to_string(arguments.error_limit);
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    append_format(out, " width=\"%.0f\" height=\"%.0f\"", page_width, page_height);
    append_format(out, " viewBox=\"0 0 %.0f %.0f\"", page_width, page_height);
    out += " font-family=\"sans-serif\" font-size=\"12\">\n";
    // This title does not go through text_at, so it is escaped here; the file name in it may hold
    // markup characters.
    out += "<title>" + xml_escaped("veltrim-inspect " + title) + "</title>\n";
    out += "<defs><clipPath id=\"values-clip\"><rect x=\"" + coordinate(plot_left) + "\" y=\"" +
           coordinate(values_top) + "\" width=\"" + coordinate(plot_width) + "\" height=\"" +
           coordinate(values_height) + "\"/></clipPath></defs>\n";
    // The background comes before everything visible, or it would cover the plots.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    text_at(out, page_width / 2.0, 26.0, "middle", title, " font-size=\"16\"");

    std::string summary = std::to_string(inspection.run.value_count) + " values, " +
                          std::to_string(arguments.taps) + " taps, cutoff " +
                          shortest_text(arguments.cutoff) + ", error limit " +
                          std::to_string(arguments.error_limit);
    // An empty table has no error summation, so the summary stops at the arguments.
    if (inspection.run.value_count > 0) {
        summary += ": error summation " + inspection.error_summation_text +
                   (inspection.run.update_due ? ", update due" : ", no update");
    }
    text_at(out, page_width / 2.0, 48.0, "middle", summary);

    draw_values(out, inspection);
    draw_response(out, inspection);
    out += "</svg>\n";
    return out;
}

}  // namespace veltrim::inspect
