/*
 * Turns the simulator's frame log into a QStringList in order, dropping empty lines.
 */
#include "lab/testsupport/qt/simFrames.h"

namespace twltest {

QStringList SimFrames(const SimProcess& sim)
{
    QStringList frames;
    for (const std::string& line : sim.FrameLog())
        if (!line.empty())
            frames << QString::fromStdString(line);
    return frames;
}

} // namespace twltest
