/*
 * Parses, prints and applies the fault plan that makes the simulated server misbehave. ParseFault
 * reads a word list against kModes, which gives each mode its optional argument, default and
 * range, then reads the selector words. FormatFault writes a plan back in the same syntax, showing
 * once as count 1 and nth as the requests still to wait. TakeRequestFault runs for each request
 * frame and TakeConnectionFault for each accepted connection. Both change the plan's seen and
 * remaining counters in place, and the plan resets itself to none when its last hit is used.
 */
#include "sim/faultPlan.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr int kMaxFunctionCode = 127;
constexpr int kMaxAddress = 0xFFFF;
// Upper bound for both nth and count.
constexpr int kMaxCount = 1000000;
// MBAP header, unit, function code: the first address field follows.
constexpr size_t kFunctionOffset = 7;
// The two big-endian bytes from here are what addr is compared against.
constexpr size_t kAddressOffset = 8;

// One row per mode. takesValue lets the word after the mode be read as its number, valueRequired
// makes a missing number an error, and a number outside minValue..maxValue is refused;
// defaultValue stands when no number follows.
struct ModeInfo {
    const char* name;
    FaultPlan::Mode mode;
    bool takesValue;
    bool valueRequired;
    int defaultValue;
    int minValue;
    int maxValue;
};

const ModeInfo kModes[] = {
    { "none", FaultPlan::Mode::None, false, false, 0, 0, 0 },
    { "delay", FaultPlan::Mode::Delay, true, true, 0, 0, 600000 },
    { "cut", FaultPlan::Mode::Cut, true, true, 0, 0, 300 },
    { "trickle", FaultPlan::Mode::Trickle, true, false, 20, 0, 60000 },
    { "exception", FaultPlan::Mode::Exception, true, false, 4, 1, 255 },
    { "drop", FaultPlan::Mode::Drop, false, false, 0, 0, 0 },
    { "refuse", FaultPlan::Mode::Refuse, false, false, 0, 0, 0 },
    { "silence", FaultPlan::Mode::Silence, false, false, 0, 0, 0 },
};

// Accepts decimal or a 0x/0X hex prefix and rejects trailing text, an empty digit run and
// out-of-range numbers: "0x1F" gives 31, while "12ms" and "0x" give nullopt.
std::optional<int> Number(const std::string& word)
{
    int value = 0;
    int base = 10;
    const char* begin = word.data();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    auto [end, ec] = std::from_chars(begin, word.data() + word.size(), value, base);
    if (ec != std::errc() || end != word.data() + word.size() || begin == end)
        return std::nullopt;
    return value;
}

// Back to a default plan: mode none, unlimited hits and cleared counters, so Active() is false
// afterwards.
void Ended(FaultPlan& plan)
{
    plan = FaultPlan {};
}

} // namespace

std::optional<FaultPlan> ParseFault(std::string_view text, std::string* error)
{
    std::istringstream in { std::string(text) };
    std::vector<std::string> words;
    // Words are split on any whitespace.
    for (std::string w; in >> w;)
        words.push_back(w);
    // Every failure goes through here and fills *error only when the caller passed one.
    auto refuse = [&](std::string why) -> std::optional<FaultPlan> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    if (words.empty())
        return refuse("no fault mode given");

    const ModeInfo* info = nullptr;
    // Mode names match exactly and are case-sensitive.
    for (const ModeInfo& m : kModes) {
        if (words[0] == m.name)
            info = &m;
    }
    if (!info)
        return refuse("unknown fault mode: " + words[0]);
    FaultPlan plan;
    plan.mode = info->mode;
    plan.value = info->defaultValue;
    size_t i = 1;
    // The optional number is taken only when the next word parses; otherwise that word falls
    // through to the selector loop, so "trickle once" keeps the default 20 ms. "cut 400" fails the
    // range check because cut allows at most 300.
    if (info->takesValue && i < words.size() && Number(words[i])) {
        const int v = *Number(words[i]);
        if (v < info->minValue || v > info->maxValue)
            return refuse("bad value for " + words[0] + ": " + words[i]);
        plan.value = v;
        ++i;
    } else if (info->valueRequired) {
        return refuse(words[0] + " needs a value");
    }

    // once, always and count share one slot; always only blocks the other two and leaves remaining
    // at -1.
    bool once = false, always = false, counted = false, nthGiven = false;
    while (i < words.size()) {
        const std::string& key = words[i++];
        if (key == "once" || key == "always") {
            if (once || always || counted)
                return refuse("once, always and count exclude each other");
            (key == "once" ? once : always) = true;
            continue;
        }
        // The word is neither a selector nor the mode's value. Right after a mode that takes a
        // value (i is already 2) it is reported as that value, so "trickle fast" reads "bad value
        // for trickle: fast".
        if (key != "fn" && key != "addr" && key != "nth" && key != "count")
            return refuse(i == 2 && info->takesValue ? "bad value for " + words[0] + ": " + key
                                                     : "unknown word in fault plan: " + key);
        if (i >= words.size())
            return refuse(key + " needs a number");
        const auto v = Number(words[i++]);
        if (key == "fn") {
            // A second fn is refused because function is already set; addr and nthGiven below work
            // the same way.
            if (!v || *v < 1 || *v > kMaxFunctionCode || plan.function)
                return refuse("fn needs one function code 1..127");
            plan.function = *v;
        } else if (key == "addr") {
            if (!v || *v < 0 || *v > kMaxAddress || plan.address)
                return refuse("addr needs one address 0..0xFFFF");
            plan.address = *v;
        } else if (key == "nth") {
            if (!v || *v < 1 || *v > kMaxCount || nthGiven)
                return refuse("nth needs one number above 0");
            plan.nth = *v;
            nthGiven = true;
        } else {
            if (!v || *v < 1 || *v > kMaxCount)
                return refuse("count must be a number above 0");
            if (once || always || counted)
                return refuse("once, always and count exclude each other");
            plan.remaining = *v;
            counted = true;
        }
    }
    // once is a single hit, the same as count 1.
    if (once)
        plan.remaining = 1;
    if (plan.mode == FaultPlan::Mode::Refuse && (plan.function || plan.address || nthGiven))
        return refuse("refuse acts on connections: no fn, addr or nth");
    // Selectors given with none are still checked, then dropped.
    if (plan.mode == FaultPlan::Mode::None)
        return FaultPlan {};
    return plan;
}

// Rebuilds the text so that parsing it again resumes the plan where it stands; always adds nothing
// because remaining -1 prints no count.
std::string FormatFault(const FaultPlan& p)
{
    std::string out;
    for (const ModeInfo& m : kModes) {
        if (m.mode == p.mode) {
            out = m.name;
            if (m.takesValue)
                out += " " + std::to_string(p.value);
        }
    }
    if (p.mode == FaultPlan::Mode::None)
        return out;
    if (p.function)
        out += " fn " + std::to_string(*p.function);
    if (p.address) {
        char hex[16];
        // Prints at least four hex digits: address 16 gives addr 0x0010.
        std::snprintf(hex, sizeof hex, " addr 0x%04X", unsigned(*p.address));
        out += hex;
    }
    // The requests still to come before it fires.
    const int nth = p.nth - p.seen;
    // nth 5 with 2 matches seen prints nth 3; a plan already firing has nth - seen == 1 and prints
    // no nth.
    if (nth > 1)
        out += " nth " + std::to_string(nth);
    if (p.remaining >= 0)
        out += " count " + std::to_string(p.remaining);
    return out;
}

// A frame too short to hold a selected field counts as not matching.
bool TakeRequestFault(FaultPlan& plan, const uint8_t* frame, size_t length)
{
    if (!plan.Active() || plan.mode == FaultPlan::Mode::Refuse)
        return false;
    if (plan.function && (length <= kFunctionOffset || frame[kFunctionOffset] != *plan.function))
        return false;
    if (plan.address
        && (length < kAddressOffset + 2 || (frame[kAddressOffset] << 8 | frame[kAddressOffset + 1]) != *plan.address))
        return false;
    // With nth 3, the first two matching frames only raise seen to 1 and 2. The third finds seen
    // == 2 and fires, and so does every later match, since seen stays at 2.
    if (plan.seen < plan.nth - 1) {
        ++plan.seen;
        return false;
    }
    // remaining -1 never counts down; the last hit still returns true after the plan has reset.
    if (plan.remaining > 0 && --plan.remaining == 0)
        Ended(plan);
    return true;
}

// Only refuse plans apply here; with count N, the Nth connection is the last one refused.
bool TakeConnectionFault(FaultPlan& plan)
{
    if (!plan.Active() || plan.mode != FaultPlan::Mode::Refuse)
        return false;
    if (plan.remaining > 0 && --plan.remaining == 0)
        Ended(plan);
    return true;
}

} // namespace sim
