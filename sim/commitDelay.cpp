/*
 * Parses a commit delay given as "ms" or "type:ms", where the record type must be 0..6 and the
 * delay 0..600000, each written in decimal or as 0x hex. On refusal it returns nothing and, if
 * error is given, stores the reason there.
 */
#include "sim/commitDelay.h"

#include <charconv>

namespace sim {

namespace {

constexpr int kMaxDelayMs = 600000;
constexpr int kMaxRecordType = 6;

// Only the whole word counts: "0x1F" gives 31, while "12a", "" and "0x" give nothing; "-5" parses
// and is refused later by the range checks.
std::optional<int> Number(std::string_view word)
{
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    int value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<CommitDelay> ParseCommitDelay(std::string_view text, std::string* error)
{
    auto refuse = [&](std::string why) -> std::optional<CommitDelay> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    CommitDelay delay;
    // Text before the first colon is the type, so "3:250" gives type 3 and 250 ms; without a colon
    // the type keeps CommitDelay's default.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        const auto type = Number(text.substr(0, colon));
        if (!type || *type < 0 || *type > kMaxRecordType)
            return refuse("record type must be 0..6: " + std::string(text.substr(0, colon)));
        delay.type = *type;
        text.remove_prefix(colon + 1);
    }
    const auto ms = Number(text);
    if (!ms || *ms < 0 || *ms > kMaxDelayMs)
        return refuse("delay must be 0..600000 ms: " + std::string(text));
    delay.ms = *ms;
    return delay;
}

} // namespace sim
