#!/usr/bin/env bash
# An isolated network of simulated servers, made of network namespaces:
#
#   lab.sh up [N]                 bring up a lab with N devices (default 5), leave it running
#   lab.sh down [ID]              tear down lab ID (default: every lab left up by "up")
#   lab.sh run [--devices N] -- CMD ARGS...
#                                 bring up, run CMD in the host namespace, tear down; exits with CMD's code
#   lab.sh list                   the labs that are up
#   lab.sh sweep                  remove the labs whose owner process is gone (also done by up and run)
#
# Options (before the command or after it):
#   --plan FILE      the devices, one line each (see README.md), in place of N
#   --device LINE    one device in the same form; repeatable, after the plan's
#   --second-link    the host gets eth1 (10.66.0.1/24) on a second bridge
#   --twin-link      the host gets eth2 (10.77.0.2/24) on the first bridge too:
#                    two adapters on one segment, every device there heard twice
#   --tun-link       the host gets tun0 (10.55.0.1/24), a link that is not Ethernet
#   --fake           devices are dsc-fake-device (discovery only), not twinlane-sim
#   --bin DIR        where the programs are (default $TWL_BIN_DIR, else ../build/bin)
#
# The lab is made by twl-lab (lab/labCommand.cpp over lab::LabNet, the
# library the tests use), built beside the device programs; this script
# only finds it. See README.md for the topology, the plan and the state.
set -euo pipefail

bin=${TWL_BIN_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../build/bin}
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
    --) break ;;
    --bin) bin=${args[i + 1]:-} ;;
    esac
done
if [ ! -x "$bin/twl-lab" ]; then
    echo "lab.sh: no $bin/twl-lab (build it: cmake --build build --target twl-lab twinlane-sim, or pass --bin DIR)" >&2
    exit 2
fi
exec "$bin/twl-lab" "$@"
