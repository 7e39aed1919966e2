#pragma once
// The plan of a lab in lines of text, as lab.sh takes it (--plan FILE,
// --device LINE): "KIND ADDRESS NAME [SETTING=VALUE ...]", e.g.
//   foreign 10.88.0.12 Bravo password=abc fault="drop fn 16 nth 2 once"
#include "lab/labNet.h"

#include <optional>
#include <string>
#include <vector>

namespace lab {

// The words of a line as a shell splits them, without running anything:
// blanks separate, '...' and "..." group, a backslash outside quotes takes
// the next character as it is. Nothing when a quote is left open.
std::optional<std::vector<std::string>> SplitWords(const std::string& line);

// One device of a plan line: KIND is same, foreign, unconfigured (ADDRESS
// ignored, write -), shared or second; NAME "-" for the default; settings
// password=, fault=, restart= (ms), commit-delay=, alarm-host=, frame-log=,
// control=. Nothing, with *error set, for a line that is not one.
std::optional<DeviceSpec> ParsePlanLine(const std::string& line, std::string* error);

// Device k (from 1) of a lab brought up with a count and no plan: the kinds
// go round same, foreign, unconfigured and a pair sharing one address, each
// kind's address one higher per round of five.
DeviceSpec DefaultDevice(int k);

} // namespace lab
