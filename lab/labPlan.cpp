/*
 * Turns one text line of a lab plan into a DeviceSpec. SplitWords breaks the line into words the
 * way a shell would, but expands and runs nothing. ParsePlanLine then reads the kind, address,
 * name and KEY=VALUE settings from those words and reports the first problem through *error.
 * DefaultDevice builds a spec from a device number alone, for labs given only a count.
 */
#include "lab/labPlan.h"

#include <regex>

namespace lab {

std::optional<std::vector<std::string>> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // quote holds the open quote character, or 0 outside quotes; inWord is set at an opening
    // quote, so "a '' b" still gives three words, the middle one empty.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            // Inside either kind of quote every character is taken as it is, a backslash too, and
            // the other kind of quote is kept as an ordinary character.
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            // A backslash as the last character fails the i + 1 test and falls to the last branch,
            // so it is kept literally.
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An open quote refuses the whole line, not just the last word.
    if (quote)
        return std::nullopt;
    if (inWord)
        words.push_back(word);
    return words;
}

std::optional<DeviceSpec> ParsePlanLine(const std::string& line, std::string* error)
{
    // error must not be null: every refusal writes through it before returning nothing.
    const auto fail = [error](const std::string& why) {
        *error = why;
        return std::nullopt;
    };
    const std::optional<std::vector<std::string>> words = SplitWords(line);
    if (!words)
        return fail("a quote is left open: " + line);
    if (words->size() < 3)
        return fail("needs KIND ADDRESS NAME: " + line);
    DeviceSpec spec;
    const std::string& kind = (*words)[0];
    bool known = false;
    for (Kind k :
        { Kind::SameSubnet, Kind::ForeignSubnet, Kind::Unconfigured, Kind::SharedAddress, Kind::SecondLink }) {
        if (kind == KindWord(k)) {
            spec.kind = k;
            known = true;
        }
    }
    if (!known)
        return fail("unknown kind " + kind + " (same, foreign, unconfigured, shared, second)");
    // For unconfigured the second word is neither checked nor stored, so "-" or anything else
    // passes and address stays empty.
    if (spec.kind != Kind::Unconfigured) {
        static const std::regex dotted("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
        if (!std::regex_match((*words)[1], dotted))
            return fail("bad address " + (*words)[1]);
        spec.address = (*words)[1];
    }
    if ((*words)[2] != "-")
        spec.name = (*words)[2];
    for (std::size_t i = 3; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        // The key runs up to the first '=' and the value keeps any later ones; a word without '='
        // is refused even when its key is known, e.g. "password".
        const auto equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        if (equals == std::string::npos)
            return fail("unknown setting " + word);
        if (key == "password")
            spec.password = value;
        else if (key == "fault")
            spec.fault = value;
        else if (key == "frame-log")
            spec.frameLog = value;
        else if (key == "control")
            spec.control = value;
        // As written: the simulator checks them.
        else if (key == "restart")
            spec.extraArgs.insert(spec.extraArgs.end(), { "--restart-time", value });
        else if (key == "commit-delay")
            spec.extraArgs.insert(spec.extraArgs.end(), { "--commit-delay", value });
        else if (key == "alarm-host")
            spec.extraArgs.insert(spec.extraArgs.end(), { "--alarm-host", value });
        else
            return fail("unknown setting " + word);
    }
    return spec;
}

DeviceSpec DefaultDevice(int k)
{
    // One address up per round of five keeps kMaxDevices devices below the
    // shared addresses (10.77.0.200 and up) and within one octet.
    const int round = (k - 1) / 5;
    // Trace k = 7: round = 6 / 5 = 1, 6 % 5 = 1, giving ForeignSubnet at 10.88.0.13.
    switch ((k - 1) % 5) {
    case 0:
        return { Kind::SameSubnet, "10.77.0." + std::to_string(11 + round) };
    case 1:
        return { Kind::ForeignSubnet, "10.88.0." + std::to_string(12 + round) };
    case 2:
        return { Kind::Unconfigured, "" };
    // Remainders 3 and 4 both land here, so devices 4 and 5 of each round share one address; k =
    // 250 gives round 49 and 10.77.0.249.
    default:
        return { Kind::SharedAddress, "10.77.0." + std::to_string(200 + round) };
    }
}

} // namespace lab
