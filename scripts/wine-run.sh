#!/bin/sh
# Runs a program of the Windows build under wine, as ctest does:
#   wine-run.sh DEFAULT-PREFIX PROGRAM [ARGS...]
# The wine prefix is WINEPREFIX when set, else DEFAULT-PREFIX (under the build
# tree, never the user's own); the rest of the environment is wine-env.sh's.
# The run goes through wine_marked.py: one whose wineserver went away (no
# closing mark) fails with status 125, the test list that ctest asks for
# included.
. "$(dirname "$0")/wine-env.sh"
px_wine_env "${WINEPREFIX:-$1}"
shift
exec python3 "$(dirname "$0")/wine_marked.py" "$@"
