# The wine environment of the scripts that run the Windows build, sourced:
#   . scripts/wine-env.sh
#   px_wine_env PREFIX       exports the prefix, and keeps wine quiet and its
#                            browser and debugger away (unless WINEDEBUG and
#                            WINEDLLOVERRIDES are already set)
#   px_wine_start SECONDS [COMMAND...]
#                            starts the prefix's wineserver to stay SECONDS
#                            after its last client, and wine's helper
#                            processes with their output elsewhere (so that
#                            they hold no pipe of ours), under COMMAND (a
#                            locale, as `env LANG=...`) when given
px_wine_env() {
  WINEPREFIX=$1
  WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}
px_wine_start() {
  wineserver -p"$1" </dev/null >/dev/null 2>&1 || true
  shift
  "$@" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
