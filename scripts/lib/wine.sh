# Sourced by the stages that run Windows programs: finds Wine's 64-bit loader
# and prepares a private Wine prefix.
#   wine_setup PREFIX   sets wine and wineserver, exports WINEPREFIX=PREFIX
#                       (made on first use) and Wine's quiet settings, and
#                       stops that prefix's wineserver when the shell exits.
#                       Returns nonzero, having said why, if Wine is missing.
#   wine_run PROGRAM [ARGS...]   runs a Windows program, for at most 300 s.
#   winpath FILE        FILE as a Windows path (Z:\...).
#   wine_check_problems HOST MODULE PROBLEMS DIGEST WORK LABEL
#                       runs the problem set PROBLEMS (marl-write-problems)
#                       through the module MODULE in the test host HOST and
#                       compares every x with DIGEST, the native
#                       marl-problem-digest's text; files go to WORK. Says
#                       how it went, under LABEL; nonzero on a difference.
wine_setup() {
  local prefix=$1 candidate
  wine=""
  # Debian keeps the 64-bit loader off PATH.
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" \
                   "$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine=$candidate
      break
    fi
  done
  if [ -z "$wine" ]; then
    echo "no wine64 loader found (install wine64: scripts/setup.sh)" >&2
    return 1
  fi
  wineserver=$(dirname "$wine")/wineserver64
  [ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
  # No Mono or Gecko installers: nothing here needs .NET or HTML.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "--- creating the Wine prefix $WINEPREFIX (first start takes a while)"
    mkdir -p "$(dirname "$WINEPREFIX")"
    timeout 600 "$wine" wineboot -i >/dev/null 2>&1 || true
    timeout 300 "$wineserver" -w || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wineboot failed to make $WINEPREFIX" >&2
      return 1
    fi
  fi
}
wine_run() { timeout 300 "$wine" "$@"; }
winpath() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }
wine_check_problems() {
  local host=$1 module=$2 problems=$3 digest=$4 work=$5 label=$6
  awk '/^ x=/ { print; next } { print $1 }' "$digest" >"$work/x.linux.txt"
  if ! wine_run "$host" problems "$(winpath "$module")" "$(winpath "$problems")" \
       >"$work/x.wine.txt"; then
    echo "the test host failed on $label" >&2
    return 1
  fi
  if ! cmp -s "$work/x.linux.txt" "$work/x.wine.txt"; then
    diff "$work/x.linux.txt" "$work/x.wine.txt" | cut -c1-120 | head -n 20 >&2 || true
    echo "$label differs from the Linux library" >&2
    return 1
  fi
  echo "$label: $(grep -c '^ x=' "$work/x.wine.txt") problems bit-identical to the Linux library"
}
