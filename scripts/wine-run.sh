#!/bin/sh
# Runs a program of the Windows build under wine, as ctest does:
#   wine-run.sh DEFAULT-PREFIX PROGRAM [ARGS...]
# The wine prefix is WINEPREFIX when set, else DEFAULT-PREFIX (under the build
# tree, never the user's own); the rest of the environment is wine-env.sh's.
. "$(dirname "$0")/wine-env.sh"
px_wine_env "${WINEPREFIX:-$1}"
shift
exec wine "$@"
