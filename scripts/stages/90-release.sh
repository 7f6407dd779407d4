#!/usr/bin/env bash
# The release, as a user gets it: runs scripts/release.sh (into
# build-release-check/dist), checks SHA256SUMS, unpacks both binary archives
# into a temporary folder and runs what they hold:
#   - a fresh clone of HEAD in another folder releases the same bytes;
#   - each unpacks into the one folder marl-<version>/ with the modules, the
#     help files, marl_version.m, marl_selftest.m, marl_selftest.bin, the
#     program, LICENSE, CHANGELOG.md and README.md;
#   - the version in the archive names, marl_version() and
#     `marl-solve --version` (Linux and Windows) is the CMake project version;
#   - Octave runs marl_selftest from the Linux folder alone, with its marl.mex;
#   - marl.mexw64 from the Windows folder, under Wine through the test host of
#     scripts/stages/20-windows.sh, gives the Linux library's bits on the
#     test problems;
#   - marl-solve.exe under Wine and marl-solve from the Linux folder write the
#     same bytes on the example, and pass their --self-test where they have it.
# Needs: the native build (MARL_NATIVE_BUILD) and the Windows build with its
# test host (build-windows, made by scripts/stages/20-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/need.sh
need 90-release git cmake ninja python3 octave-cli x86_64-w64-mingw32-g++-win32
root=$(pwd)
native=${MARL_NATIVE_BUILD:?set MARL_NATIVE_BUILD to the built native build directory}
need_native 90-release "$native"
windows_build=$root/build-windows
host=$windows_build/tests/gateway/wine/marl-mex-host.exe
for program in "$native/tests/gateway/marl-write-problems" "$native/tests/marl-problem-digest"; do
  if [ ! -x "$program" ]; then
    echo "90-release: $program is missing; build the native tree first" >&2
    exit 1
  fi
done
if [ ! -f "$host" ]; then
  echo "90-release: $host is missing; run scripts/stages/20-windows.sh first" >&2
  exit 1
fi

check=$root/build-release-check
rm -rf "$check"
mkdir -p "$check"
echo "--- scripts/release.sh (from HEAD: uncommitted changes are not in it)"
scripts/release.sh --allow-dirty --out "$check/dist" >"$check/release.log" 2>&1 ||
  { tail -n 30 "$check/release.log" >&2; echo "90-release: release.sh failed" >&2; exit 1; }

failures=0
fail() {
  echo "90-release: FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
name=marl-$version
dist=$check/dist
echo "--- the archives of marl $version"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
for archive in "$name-windows-x86_64.zip" "$name-linux-x86_64.tar.gz" "$name-src.tar.gz"; do
  [ -f "$dist/$archive" ] || fail "no $archive"
  grep -q " $archive\$" "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $archive"
done

# The same commit, released from another folder, must give the same bytes:
# no build path, time stamp or file order may reach an archive.
git clone -q --no-hardlinks "$root" "$check/clone"
git -C "$check/clone" checkout -q "$(git rev-parse HEAD)"
"$check/clone/scripts/release.sh" --out "$check/dist-again" >"$check/release-again.log" 2>&1 ||
  { tail -n 30 "$check/release-again.log" >&2; fail "release.sh in a fresh clone failed"; }
if cmp -s "$dist/SHA256SUMS" "$check/dist-again/SHA256SUMS"; then
  echo "a fresh clone in another folder releases the same bytes"
else
  diff "$dist/SHA256SUMS" "$check/dist-again/SHA256SUMS" >&2 || true
  fail "the release from a fresh clone has other bytes"
fi

unpacked=$(mktemp -d "$check/unpacked.XXXXXX")
mkdir "$unpacked/windows" "$unpacked/linux" "$unpacked/src"
python3 -m zipfile -e "$dist/$name-windows-x86_64.zip" "$unpacked/windows"
tar -xzf "$dist/$name-linux-x86_64.tar.gz" -C "$unpacked/linux"
tar -xzf "$dist/$name-src.tar.gz" -C "$unpacked/src"
common=(LICENSE CHANGELOG.md README.md marl.m marl_version.m marl_selftest.m marl_selftest.bin)
contents() {  # PLATFORM FILE...: the one folder, and the files in it
  local platform=$1 file
  shift
  if [ "$(ls "$unpacked/$platform")" != "$name" ]; then
    fail "the $platform archive does not unpack into the one folder $name/"
    return
  fi
  for file in "${common[@]}" "$@"; do
    [ -f "$unpacked/$platform/$name/$file" ] || fail "the $platform archive has no $file"
  done
}
contents windows marl.mexw64 marl-solve.exe
contents linux marl.mexa64 marl.mex marl-solve
[ -f "$unpacked/src/$name/CMakeLists.txt" ] || fail "the source archive has no $name/CMakeLists.txt"
win=$unpacked/windows/$name
lin=$unpacked/linux/$name

echo "--- the self-test in Octave, from the Linux folder alone"
if octave-cli --no-gui --norc --quiet --no-history \
     --eval "addpath('$lin'); ok = marl_selftest(); v = marl_version(); m = which('marl');
             printf('selftest-ok=%d version=%s module=%s\n', ok, v, m); exit(~ok)" \
     >"$check/selftest.octave.txt" 2>&1; then
  tail -n 6 "$check/selftest.octave.txt"
  grep -q "^selftest-ok=1 version=$version module=$lin/marl.mex\$" "$check/selftest.octave.txt" ||
    fail "Octave: marl_version or the module is not the archive's: $(tail -n 1 "$check/selftest.octave.txt")"
else
  cat "$check/selftest.octave.txt" >&2
  fail "marl_selftest in Octave with the Linux archive"
fi

source scripts/lib/wine.sh
wine_setup "$windows_build/wine-prefix" || exit 1

echo "--- marl.mexw64 from the Windows folder, under Wine"
"$native/tests/gateway/marl-write-problems" >"$check/problems.txt"
"$native/tests/marl-problem-digest" >"$check/digest.linux.txt"
wine_check_problems "$host" "$win/marl.mexw64" "$check/problems.txt" "$check/digest.linux.txt" \
  "$check" "the archive's marl.mexw64" || fail "the archive's marl.mexw64 on the test problems"

echo "--- marl-solve from both folders"
expected="marl-solve $version"
[ "$("$lin/marl-solve" --version)" = "$expected" ] || fail "Linux marl-solve --version is not '$expected'"
[ "$(wine_run "$win/marl-solve.exe" --version | tr -d '\r')" = "$expected" ] ||
  fail "marl-solve.exe --version is not '$expected'"
example=$root/examples/fit
c=$(tr -d '\r\n' <"$example/c.txt")
"$lin/marl-solve" --stats "$example/A.txt" "$example/b.txt" "$c" \
  >"$check/solve.linux.out" 2>"$check/solve.linux.err" || fail "Linux marl-solve on the example"
wine_run "$win/marl-solve.exe" --stats "$(winpath "$example/A.txt")" "$(winpath "$example/b.txt")" "$c" \
  >"$check/solve.wine.out" 2>"$check/solve.wine.err" || fail "marl-solve.exe on the example"
if cmp -s "$check/solve.linux.out" "$check/solve.wine.out" &&
   cmp -s "$check/solve.linux.err" "$check/solve.wine.err"; then
  echo "marl-solve and marl-solve.exe: the same bytes on the example ($(cat "$check/solve.linux.err"))"
else
  fail "marl-solve.exe and the Linux marl-solve write other bytes on the example"
fi
# The program's own self-test, which reads marl_selftest.bin beside it.
if "$lin/marl-solve" --help 2>&1 | grep -q -- '--self-test'; then
  "$lin/marl-solve" --self-test >"$check/selftest.cli.linux.txt" 2>&1 ||
    fail "Linux marl-solve --self-test: $(tail -n 1 "$check/selftest.cli.linux.txt")"
  wine_run "$win/marl-solve.exe" --self-test >"$check/selftest.cli.wine.txt" 2>&1 ||
    fail "marl-solve.exe --self-test: $(tail -n 1 "$check/selftest.cli.wine.txt")"
  echo "marl-solve --self-test: passed on Linux and under Wine"
else
  echo "marl-solve has no --self-test in this version: not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "90-release: $failures check(s) failed" >&2
  exit 1
fi
echo "90-release: all checks passed"
