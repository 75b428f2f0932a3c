/*
 * Holds mentions_power_delta to a plain substring search: it must be true exactly when the eleven
 * bytes of the name stand somewhere in the chunk. Fixed examples come first, then random chunks
 * built from fragments of the name, each also searched in prefixes and suffixes.
 */
#include "calfile/writer/power_delta_mention.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "calfile/writer/line_buffer.hpp"

namespace veltrim {
namespace {

using namespace std::string_literals;

TEST(PowerDeltaMention, FoundAnywhereInTheChunk)
{
    // The name counts inside a comment or a longer word too, as in power_delta_id. The last
    // literal needs its s suffix, or the string would end at the NUL.
    const std::string chunks[] = {"power_delta", "  <power_delta>1</power_delta>\n",
                                  "<!-- old power_delta -->", "<a power_delta_id=\"3\"/>",
                                  "\0 nul first <power_delta>"s};
    for (const std::string& chunk : chunks)
        EXPECT_TRUE(mentions_power_delta(chunk.data(), chunk.size())) << chunk;

    // Near misses: one letter short, other case, a space for the underscore.
    const std::string others[] = {"", "power_delt", "Power_Delta", "power delta", "<gain>1</gain>\n"};
    for (const std::string& chunk : others)
        EXPECT_FALSE(mentions_power_delta(chunk.data(), chunk.size())) << chunk;
}

// The plain search the fast one is held to.
bool plainly_mentions(std::string_view chunk)
{
    return chunk.find("power_delta") != std::string_view::npos;
}

TEST(PowerDeltaMention, RandomChunksAsAPlainSearchFindsThem)
{
    std::mt19937_64 random(20261222);
    // A NUL byte is one of the pieces: the search goes by the chunk's length,
    // never stops at a NUL.
    const std::string pieces[] = {"power_delta", "power_delt", "ower_delta", "_", "p", "a",
                                  "<", ">", "/", " ", std::string(1, '\0'), "x", "__",
                                  "power__delta"};
    // Neighbouring pieces can join into the name, as "p" and "ower_delta" do, while "power__delta"
    // never holds it.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(0, 12);
    int found = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string chunk;
        for (int i = count(random); i > 0; --i)
            chunk += pieces[piece(random)];
        // Twelve pieces of 12 bytes would make 144; the cut may also go through a name.
        chunk.resize(std::min<std::size_t>(chunk.size(), line_buffer_size - 1));
        const bool plain = plainly_mentions(chunk);
        found += plain ? 1 : 0;
        ASSERT_EQ(mentions_power_delta(chunk.data(), chunk.size()), plain) << chunk;
        // Every prefix and suffix, so the name meets both ends of the chunk.
        for (std::size_t cut = 0; cut <= chunk.size(); cut += 3) {
            // The bytes after the cut are still in memory, so a search that ran past its length
            // could find a name the prefix lacks.
            ASSERT_EQ(mentions_power_delta(chunk.data(), cut),
                      plainly_mentions(std::string_view(chunk).substr(0, cut)));
            ASSERT_EQ(mentions_power_delta(chunk.data() + cut, chunk.size() - cut),
                      plainly_mentions(std::string_view(chunk).substr(cut)));
        }
    }
    // Both answers must come up more than 10000 times, or the comparison would say little about
    // one of them.
    EXPECT_GT(found, 10000);
    EXPECT_LT(found, 190000);
}

}  // namespace
}  // namespace veltrim
