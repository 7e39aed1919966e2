# shellcheck shell=bash
# The web engine's environment for tests, benchmarks and the unattended demo,
# written once: sourced by scripts/test.sh, bench.sh and run.sh, and read by
# cmake/TwinlaneTesting.cmake (option WEBENGINE) for CTest. They run as root,
# so the engine's sandbox is off (also the switch that lets TwinlaneAdmin run
# as root, README "Running as an operator"), and there is no network but our
# own, so it makes no traffic of its own. One `export NAME=value` a line.
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu --disable-background-networking --disable-component-update"
