#!/bin/sh
# Runs a program of the Windows build under wine, as ctest does:
#   wine-run.sh DEFAULT-PREFIX PROGRAM [ARGS...]
# The wine prefix is WINEPREFIX when set, else DEFAULT-PREFIX (under the build
# tree, never the user's own); wine stays quiet unless WINEDEBUG says
# otherwise.
prefix=$1
shift
WINEPREFIX=${WINEPREFIX:-$prefix}
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
