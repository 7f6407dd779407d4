#!/usr/bin/env bash
# Runs check_cluster.m in namespaces of its own, so that the parallel
# package's server it starts is reachable on 127.0.0.1 only, cannot meet
# the ports or the pid file of any other run, and cannot outlive the run.
#
#   run_cluster.sh OCTAVE PYTHON MODULE_DIR PROBLEMS WORK_PARENT
#
# Exit status 77 (skipped) when Octave has no parallel package.
set -euo pipefail

octave=$1 python=$2 module_dir=$3 problems=$4 work_parent=$5
here=$(cd "$(dirname "$0")" && pwd)
gateway_octave=$here/../gateway/octave
octave_args=(--no-gui --norc --quiet --no-history)

if ! "$octave" "${octave_args[@]}" --eval "exit(isempty(pkg('list', 'parallel')))"; then
  echo "octave-parallel is not installed"
  exit 77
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

# The server refuses to run as root. Inside the inner user namespace the
# caller's uid (or, for root, nobody's) is mapped to the real caller, so the
# files it writes belong to whoever ran the test.
inner_uid=$(id -u) inner_gid=$(id -g)
if [ "$inner_uid" -eq 0 ]; then
  inner_uid=65534 inner_gid=65534
fi

# The outer user namespace (root in it) may bring up the loopback interface
# of the new network namespace and set the host name; the new process
# namespace ends every process in it when its first process (Octave, after
# isolate.py) ends, and --kill-child ends that one if unshare itself is
# killed, by the timeout here or by CTest's.
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "this system does not let unprivileged users create user and network namespaces" >&2
  exit 1
fi
status=0
timeout --kill-after=10 240 \
  unshare --user --map-root-user --net --uts --pid --fork --kill-child \
  "$python" "$here/isolate.py" "$host" \
  unshare --user --map-user="$inner_uid" --map-group="$inner_gid" \
  env HOME="$work/home" "$octave" "${octave_args[@]}" \
      --path "$here" --path "$gateway_octave" \
      --eval "check_cluster('$module_dir', '$problems')" || status=$?
if [ "$status" -eq 124 ]; then
  echo "the cluster test did not finish within 240 s" >&2
fi
exit "$status"
