#!/usr/bin/env bash
# Runs check_cluster.m in namespaces of its own, so that the parallel
# package's server it starts is reachable on 127.0.0.1 only, cannot meet
# the ports or the pid file of any other run, and cannot outlive the run.
#
#   run_cluster.sh OCTAVE PYTHON MODULE_DIR PROBLEMS WORK_PARENT   (absolute paths)
#
# Exit status 77 (skipped) when Octave has no parallel package.
set -euo pipefail

octave=$1 python=$2 module_dir=$3 problems=$4 work_parent=$5
here=$(cd "$(dirname "$0")" && pwd)
gateway_octave=$here/../gateway/octave
octave_args=(--no-gui --norc --quiet --no-history)

# Skipped only when Octave answers that the package is missing; an Octave
# that cannot answer fails the test.
installed=$("$octave" "${octave_args[@]}" --eval "printf('%d', ~isempty(pkg('list', 'parallel')))")
if [ "$installed" = 0 ]; then
  echo "octave-parallel is not installed"
  exit 77
elif [ "$installed" != 1 ]; then
  echo "Octave did not say whether octave-parallel is installed: '$installed'" >&2
  exit 1
fi

mkdir -p "$work_parent"
work=$(mktemp -d "$work_parent/cluster.XXXXXX")
# The server names its pid file and error logs in /tmp after the host name;
# a name of this run's own keeps them apart from every other run's.
host=marl-${work##*.}-$$
cleanup() {
  rm -rf "$work"
  rm -f "/tmp/.octave-$host.pid" "/tmp/octave_error-$host".log "/tmp/octave_error-$host"_*.log
}
trap cleanup EXIT
mkdir "$work/home"  # HOME of client and server: no one's own Octave settings

# The server refuses to run as root, for good reason: whoever reaches it runs
# commands as its user. Run by root, the test therefore runs as nobody, the
# whole of it; the inner user namespace then maps the same uid onto itself.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
uid=$("${as_user[@]}" id -u) gid=$("${as_user[@]}" id -g)

# The outer user namespace (root in it) may bring up the loopback interface
# of the new network namespace and set the host name; the new process
# namespace ends every process in it when its first process (Octave, after
# isolate.py) ends, and --kill-child ends that one if unshare itself is
# killed, by the timeout here or by CTest's.
if ! "${as_user[@]}" unshare --user --map-root-user --net true; then
  echo "this system does not let unprivileged users create user and network namespaces" >&2
  exit 1
fi
# The work folder is the current folder of client and server (the server
# takes the client's), so that nothing they write lands elsewhere.
cd "$work"
# In the background, so that a signal to this script is handled at once:
# the timeout passes it on to unshare, whose end ends the rest.
timeout --kill-after=10 240 "${as_user[@]}" \
  unshare --user --map-root-user --net --uts --pid --fork --kill-child \
  "$python" "$here/isolate.py" "$host" \
  unshare --user --map-user="$uid" --map-group="$gid" \
  env HOME="$work/home" "$octave" "${octave_args[@]}" \
      --path "$here" --path "$gateway_octave" \
      --eval "crash_dumps_octave_core(false); check_cluster('$module_dir', '$problems')" &
runner=$!
on_signal() {
  kill -TERM "$runner" 2>/dev/null || true
  wait "$runner" || true
  exit 143
}
trap on_signal TERM INT HUP
status=0
wait "$runner" || status=$?
if [ "$status" -eq 124 ]; then
  echo "the cluster test did not finish within 240 s" >&2
fi
exit "$status"
