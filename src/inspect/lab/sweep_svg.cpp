/*
 * Turns a finished sweep into one SVG document, built up as a single string. A scale made first
 * from the finite sums maps a sum to a position from 0 to 1, and a colour ramp maps that position
 * to a fill; the legend uses the same ramp and reads the scale backwards for its labels, so cells
 * and legend agree. Elements are appended in painting order, later ones covering earlier ones:
 * background, titles, cells with their crosses, frame, axes, legend, limit mark.
 */
#include "inspect/lab/sweep_svg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "inspect/reports/report_svg.hpp"

namespace veltrim::inspect {
namespace {

// In the units of the viewBox, origin at the top left. The map spans 110 to 830 across and 70 to
// 590 down, which leaves room for tap labels on its left, cutoff labels below and the legend from
// 895 on.
constexpr double map_left = 110.0;
constexpr double map_top = 70.0;
constexpr double map_width = 720.0;
constexpr double map_height = 520.0;
constexpr double legend_left = 895.0;
constexpr double legend_width = 24.0;
constexpr double page_width = 1000.0;
constexpr double page_height = 680.0;
// Axis labels beyond this many are thinned to every n-th.
constexpr std::size_t most_labels = 16;

// The viridis colour map at five stops, dark (small sums) to light.
constexpr std::array<std::array<double, 3>, 5> stops = {{
    {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37},
}};

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The colour at t, blended linearly between the two stops around it. For t = 0.6 the position is
// 2.4, so stops 2 and 3 mix with f = 0.4 into #39a77b. Values outside 0 to 1 take an end colour,
// but NaN passes through the clamp and must be kept out by the caller.
std::string colour(double t)
{
    t = std::clamp(t, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
    // At t = 1 the position is 4, and low + 1 would run past the last stop; held at 3, with f = 1,
    // it gives the last stop exactly.
    const auto low = std::min(static_cast<std::size_t>(t), stops.size() - 2);
    const double f = t - static_cast<double>(low);
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x",
                  static_cast<unsigned>(std::lround(stops[low][0] + f * (stops[low + 1][0] - stops[low][0]))),
                  static_cast<unsigned>(std::lround(stops[low][1] + f * (stops[low + 1][1] - stops[low][1]))),
                  static_cast<unsigned>(std::lround(stops[low][2] + f * (stops[low + 1][2] - stops[low][2]))));
    return text;
}

// Where a sum lies on the scale, 0 to 1: by its logarithm when every
// finite sum is above zero and they span more than a factor of ten.
class Scale {
public:
    explicit Scale(const Sweep& sweep)
    {
        // Infinite sums and NaN are left out of the range, as one of them would make the ends
        // useless for placing the rest.
        for (const SweepCell& cell : sweep.cells) {
            const double sum = cell.error_summation;
            if (!std::isfinite(sum))
                continue;
            low_ = std::min(low_, sum);
            high_ = std::max(high_, sum);
        }
        // The ends are still crossed when no finite sum was found; both become 0, so that the
        // legend has finite numbers to print.
        if (low_ > high_)
            low_ = high_ = 0.0;
        // Sums from 2 to 30 go on a logarithmic scale, from 2 to 20 on a linear one, as the factor
        // must exceed ten. A low end above zero keeps the logarithms finite.
        logarithmic_ = low_ > 0.0 && high_ > 10.0 * low_;
    }
    [[nodiscard]] double at(double sum) const
    {
        // Infinities took no part in the range, so they are pinned to its ends here, before the
        // arithmetic below could turn them into NaN or infinity.
        if (std::isinf(sum))
            return sum > 0 ? 1.0 : 0.0;
        // Equal ends would divide by zero below; the middle of the scale stands in.
        if (high_ <= low_)
            return 0.5;
        // Between 1 and 1000, a sum of 10 lies at 1/3.
        if (logarithmic_)
            return (std::log10(sum) - std::log10(low_)) / (std::log10(high_) - std::log10(low_));
        return (sum - low_) / (high_ - low_);
    }
    // The sum at point t of the scale.
    [[nodiscard]] double sum_at(double t) const
    {
        if (logarithmic_)
            return std::pow(10.0, std::log10(low_) + t * (std::log10(high_) - std::log10(low_)));
        return low_ + t * (high_ - low_);
    }
    [[nodiscard]] bool logarithmic() const { return logarithmic_; }

private:
    double low_ = std::numeric_limits<double>::infinity();
    double high_ = -std::numeric_limits<double>::infinity();
    bool logarithmic_ = false;
};

// A sum on the legend: four significant digits are enough to read it by.
std::string legend_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::size_t label_step(std::size_t count)
{
    // Rounded up, so the labels stay within most_labels: 17 columns give a step of 2 and 9 labels,
    // 40 a step of 3 and 14 labels. The step is at least 1, which the label loops need to advance.
    return count <= most_labels ? 1 : (count + most_labels - 1) / most_labels;
}

// `text` is escaped here, so callers pass it raw; `anchor` and `extra` go in as they are, and
// `extra` must bring its own leading space.
std::string text_element(double x, double y, const char* anchor, const std::string& text,
                         const char* extra = "")
{
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor +
           "\"" + extra + ">" + xml_escaped(text) + "</text>\n";
}

}  // namespace

std::string render_sweep_svg(const Sweep& sweep)
{
    const SweepValues& values = sweep.values;
    const std::size_t columns = values.cutoffs.size();
    const std::size_t rows = values.taps.size();
    // An empty list counts as one column or row here, which avoids a division by zero.
    const double cell_width = map_width / static_cast<double>(std::max<std::size_t>(columns, 1));
    const double cell_height = map_height / static_cast<double>(std::max<std::size_t>(rows, 1));
    const Scale scale(sweep);

    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(page_width) +
        "\" height=\"" + number(page_height) + "\" viewBox=\"0 0 " + number(page_width) + " " +
        number(page_height) + "\" font-family=\"sans-serif\" font-size=\"12\" shape-rendering=\"crispEdges\">\n" +
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += text_element(page_width / 2, 24, "middle",
                        "Error summation of " + sweep.file + " (" +
                            std::to_string(sweep.value_count) + " values), limit " +
                            std::to_string(values.error_limit),
                        " font-size=\"15\"");
    out += text_element(page_width / 2, 44, "middle",
                        "crossed: the sum exceeds the limit, an update is due; grey: not a number");

    for (std::size_t t = 0; t < rows; ++t) {
        for (std::size_t c = 0; c < columns; ++c) {
            const SweepCell& cell = sweep.cell(t, c);
            const double x = map_left + static_cast<double>(c) * cell_width;
            const double y = map_top + static_cast<double>(t) * cell_height;
            // Decides whether the colour ramp is asked at all: NaN must not reach it, and a table
            // without values has no sum to show.
            const bool has_sum = sweep.value_count > 0 && !std::isnan(cell.error_summation);
            // The title child is what viewers show as a tooltip; it carries the cutoff and the sum
            // as their stored texts, not formatted anew.
            out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
                   number(cell_width) + "\" height=\"" + number(cell_height) + "\" fill=\"" +
                   (has_sum ? colour(scale.at(cell.error_summation)) : "#b0b0b0") +
                   "\"><title>cutoff " + xml_escaped(values.cutoffs[c].text) + ", taps " +
                   std::to_string(values.taps[t]) + ": " +
                   (sweep.value_count > 0 ? cell.error_summation_text : "no value") +
                   "</title></rect>\n";
            // Drawn after its own cell, two units inside the edges, so the cross lies on the fill.
            if (cell.update_due)
                out += "<path d=\"M" + number(x + 2) + " " + number(y + 2) + "L" +
                       number(x + cell_width - 2) + " " + number(y + cell_height - 2) + "M" +
                       number(x + cell_width - 2) + " " + number(y + 2) + "L" + number(x + 2) +
                       " " + number(y + cell_height - 2) +
                       "\" stroke=\"#d62728\" stroke-width=\"1.5\" fill=\"none\"/>\n";
        }
    }
    // After the cells, whose fills would otherwise cover the inner half of the frame's line.
    out += "<rect x=\"" + number(map_left) + "\" y=\"" + number(map_top) + "\" width=\"" +
           number(map_width) + "\" height=\"" + number(map_height) +
           "\" fill=\"none\" stroke=\"black\"/>\n";

    // The axes: a label under every n-th column, beside every n-th row.
    for (std::size_t c = 0; c < columns; c += label_step(columns))
        out += text_element(map_left + (static_cast<double>(c) + 0.5) * cell_width,
                            map_top + map_height + 18, "middle", values.cutoffs[c].text);
    // The 4 units added move the baseline down, so that the digits sit about level with the middle
    // of the row.
    for (std::size_t t = 0; t < rows; t += label_step(rows))
        out += text_element(map_left - 8, map_top + (static_cast<double>(t) + 0.5) * cell_height + 4,
                            "end", std::to_string(values.taps[t]));
    out += text_element(map_left + map_width / 2, map_top + map_height + 44, "middle",
                        "cutoff (fraction of the sampling rate)");
    // Turned about its own anchor point, so the word runs upwards and stays centred on the map's
    // height.
    out += text_element(40, map_top + map_height / 2, "middle", "taps",
                        (" transform=\"rotate(-90 40 " + number(map_top + map_height / 2) + ")\"").c_str());

    // The legend: the scale from its top (largest sums) down, five labels.
    constexpr int legend_steps = 64;
    const double step_height = map_height / legend_steps;
    for (int i = 0; i < legend_steps; ++i) {
        // Each strip takes the colour at its middle: the first at t = 0.992, the last at 0.008.
        const double t = 1.0 - (i + 0.5) / legend_steps;
        // Half a unit taller than its step, so that coordinates rounded to a tenth leave no gap;
        // the next strip paints over the excess.
        out += "<rect x=\"" + number(legend_left) + "\" y=\"" +
               number(map_top + i * step_height) + "\" width=\"" + number(legend_width) +
               "\" height=\"" + number(step_height + 0.5) + "\" fill=\"" + colour(t) + "\"/>\n";
    }
    for (int i = 0; i <= 4; ++i) {
        const double t = 1.0 - i / 4.0;
        // On a logarithmic scale from 1 to 10000 the labels read 10000, 1000, 100, 10 and 1 from
        // the top.
        out += text_element(legend_left + legend_width + 6, map_top + i * map_height / 4 + 4,
                            "start", legend_number(scale.sum_at(t)));
    }
    // The limit, where it lies on the scale.
    const double limit_at = scale.at(static_cast<double>(values.error_limit));
    // A limit beyond the sums has no place on the legend. On a logarithmic scale a limit of 0
    // gives minus infinity and a negative one NaN, and both fail these comparisons too.
    if (sweep.value_count > 0 && limit_at >= 0.0 && limit_at <= 1.0) {
        const double y = map_top + (1.0 - limit_at) * map_height;
        out += "<path d=\"M" + number(legend_left - 4) + " " + number(y) + "H" +
               number(legend_left + legend_width + 4) +
               "\" stroke=\"#d62728\" stroke-width=\"2\"/>\n";
        out += text_element(legend_left - 6, y + 4, "end",
                            "limit " + std::to_string(values.error_limit));
    }
    out += text_element(legend_left + legend_width / 2, map_top - 10, "middle",
                        scale.logarithmic() ? "sum (log scale)" : "sum");
    out += "</svg>\n";
    return out;
}

}  // namespace veltrim::inspect
