#!/bin/sh
# Runs a program of the Windows build under wine, as ctest does:
#   wine-run.sh DEFAULT-PREFIX PROGRAM [ARGS...]
# The wine prefix is WINEPREFIX when set, else DEFAULT-PREFIX (under the build
# tree, never the user's own); wine stays quiet unless WINEDEBUG says
# otherwise. The run goes through wine_marked.py: one whose wineserver went
# away (no closing mark) fails with status 125, the test list that ctest
# asks for included.
prefix=$1
shift
WINEPREFIX=${WINEPREFIX:-$prefix}
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec python3 "$(dirname "$0")/wine_marked.py" "$@"
