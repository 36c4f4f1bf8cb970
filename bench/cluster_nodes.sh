#!/usr/bin/env bash
# Nodes on several machines sharing one BBS directory on a cluster file system, here
# GlusterFS with the client settings of the README's "Nodes on several machines", played on
# one machine: glusterd and the volume's one brick in a network namespace of their own, with
# their own state directory; the volume mounted twice, the first client in the server's
# namespace and the second in a namespace of its own over a veth pair, as two hosts; private
# addresses inside those namespaces only (10.254.27.1 and .2), nothing on any other network.
#
# Then:
#   1. the many-nodes end-to-end test (bench/many_nodes.sh) with DOORS doors, the odd nodes
#      on the first mount and the even ones on the second: remote callers on sockets, sysop
#      chats, chat requests between nodes, a game each, random hang-ups; every node record and
#      in-use bit, every USERS record and every caller-log line is checked, and that both
#      mounts show the same bytes. The same run on a local directory gives the figures to
#      compare with.
#   2. node operations a second: one door alone, then four at once (two on each mount),
#      against the same on a local directory.
#   3. a host cut off while it holds the node file's header lock: the second mount's node
#      holds it, its link goes down, a node on the first mount waits for the lock; the link
#      comes back and the cut-off node's writes through its old descriptor must fail, and its
#      record must end whole when it writes it again.
# Everything it started is stopped by pid, unmounted and deleted within a bounded time, also
# when a step fails or the run is interrupted.
#
#   bench/cluster_nodes.sh [DOORS] [BUILD_DIR]
#     DOORS      doors in the many-nodes run (50)
#     CLUSTER_SPEED        door clock speed factor of the many-nodes runs (10)
#     CLUSTER_ROUNDS       many-nodes runs on the cluster, each in a directory of its own (1)
#     CLUSTER_OPS_SECONDS  seconds of each node-operations run (5)
# Runs as root (namespaces, a file server, FUSE mounts); installs GlusterFS through
# scripts/deps.sh when it is missing.
set -euo pipefail

doors=${1:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
speed=${CLUSTER_SPEED:-10}
rounds=${CLUSTER_ROUNDS:-1}
ops_seconds=${CLUSTER_OPS_SECONDS:-5}

server_ip=10.254.27.1
client_ip=10.254.27.2
volume=quinpick
tag=qpc$$
ns_server=$tag-server
ns_client=$tag-client
veth_server=${tag}s
veth_client=${tag}c

die() {
    echo "cluster_nodes.sh: $*" >&2
    exit 1
}

# ---- what the run needs ----

[ "$(id -u)" -eq 0 ] || die "must run as root: it makes network namespaces, starts a GlusterFS server and mounts the volume through FUSE"
# shellcheck source=../scripts/deps.sh
source "$root/scripts/deps.sh"
quinpick_install_cluster_deps || die "the GlusterFS packages could not be installed (scripts/deps.sh quinpick_install_cluster_deps)"
for tool in glusterd glusterfs gluster nsenter ip mountpoint timeout; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done
[ -c /dev/fuse ] || die "FUSE is missing: there is no /dev/fuse (load the fuse module, or give the container the device); the GlusterFS client mounts through it"

work=$(mktemp -d /tmp/quinpick-cluster.XXXXXX)
mkdir -p "$work/state" "$work/run" "$work/log" "$work/brick" "$work/mnt/a" "$work/mnt/b" "$work/local"
brick_socket=

# ---- teardown: bounded, by pid, whatever happened before ----

# Stops the process whose pid is in file $1: TERM, then KILL after 5 seconds.
stop_pid_file() {
    local file=$1 pid
    [ -s "$file" ] || return 0
    pid=$(cat "$file")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

teardown() {
    local status=$? started
    set +e
    trap - EXIT INT TERM
    started=$(date +%s.%N)
    [ -n "${holder_pid:-}" ] && kill -KILL "$holder_pid" 2>/dev/null
    for m in b a; do
        if mountpoint -q "$work/mnt/$m"; then
            timeout 10 umount "$work/mnt/$m" 2>/dev/null || timeout 10 umount -l "$work/mnt/$m"
        fi
    done
    stop_pid_file "$work/run/client-b.pid"
    stop_pid_file "$work/run/client-a.pid"
    for f in "$work"/run/vols/*/*.pid; do stop_pid_file "$f"; done
    stop_pid_file "$work/run/glusterd.pid"
    ip netns del "$ns_client" 2>/dev/null
    ip netns del "$ns_server" 2>/dev/null
    # What glusterd puts in the system's directories for our brick.
    rm -f "/var/log/glusterfs/bricks/$(echo "${work#/}/brick" | tr / -).log"
    [ -n "$brick_socket" ] && rm -f "$brick_socket"
    rm -rf "$work"
    echo "teardown: $(since "$started") s"
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT TERM

# Seconds since $1 (a date +%s.%N reading), to a tenth.
since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# ---- two hosts: the server's namespace and the second client's, joined by a veth pair ----

ip netns add "$ns_server" || die "cannot make a network namespace"
ip netns add "$ns_client"
ip link add "$veth_server" type veth peer name "$veth_client"
ip link set "$veth_server" netns "$ns_server"
ip link set "$veth_client" netns "$ns_client"
ip -n "$ns_server" addr add "$server_ip/30" dev "$veth_server"
ip -n "$ns_client" addr add "$client_ip/30" dev "$veth_client"
for ns in "$ns_server" "$ns_client"; do ip -n "$ns" link set lo up; done
ip -n "$ns_server" link set "$veth_server" up
ip -n "$ns_client" link set "$veth_client" up
in_server() { nsenter --net="/run/netns/$ns_server" "$@"; }
in_client() { nsenter --net="/run/netns/$ns_client" "$@"; }

# ---- the server: glusterd with its own state, one brick, the volume set as the README says ----

cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/state
    option run-directory $work/run
    option glusterd-sockfile $work/run/glusterd.socket
    option transport-type socket
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
in_server glusterd -f "$work/glusterd.vol" -p "$work/run/glusterd.pid" -l "$work/log/glusterd.log" ||
    die "glusterd did not start (log: $work/log/glusterd.log)"
gluster_cli() { timeout 60 gluster --glusterd-sock="$work/run/glusterd.socket" --log-file="$work/log/cli.log" --mode=script "$@"; }
wait_for 20 gluster_cli volume list || die "glusterd does not answer"
gluster_cli volume create "$volume" "$server_ip:$work/brick" force >/dev/null
for option in performance.quick-read performance.stat-prefetch performance.open-behind \
    performance.write-behind performance.io-cache performance.read-ahead; do
    gluster_cli volume set "$volume" "$option" off >/dev/null
done
gluster_cli volume set "$volume" client.strict-locks on >/dev/null
gluster_cli volume set "$volume" server.keepalive-time 5 >/dev/null
gluster_cli volume set "$volume" server.keepalive-interval 2 >/dev/null
gluster_cli volume set "$volume" server.keepalive-count 3 >/dev/null
gluster_cli volume set "$volume" server.tcp-user-timeout 10 >/dev/null
gluster_cli volume start "$volume" >/dev/null || die "the volume did not start (log: $work/log/glusterd.log)"
brick_pid_file=$(ls "$work"/run/vols/"$volume"/*.pid 2>/dev/null | head -1)
wait_for 20 test -s "$brick_pid_file" || die "the brick did not start"
brick_socket=$(tr '\0' '\n' <"/proc/$(cat "$brick_pid_file")/cmdline" | sed -n '/^-S$/{n;p}')

# ---- two hosts mount it: a in the server's namespace, b in the second client's ----

mount_options=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 --direct-io-mode=enable)
in_server glusterfs --volfile-server="$server_ip" --volfile-id="$volume" "${mount_options[@]}" \
    -p "$work/run/client-a.pid" -l "$work/log/client-a.log" "$work/mnt/a"
in_client glusterfs --volfile-server="$server_ip" --volfile-id="$volume" "${mount_options[@]}" \
    -p "$work/run/client-b.pid" -l "$work/log/client-b.log" "$work/mnt/b"
wait_for 20 mountpoint -q "$work/mnt/a" || die "the first mount did not come up (log: $work/log/client-a.log)"
wait_for 20 mountpoint -q "$work/mnt/b" || die "the second mount did not come up (log: $work/log/client-b.log)"
echo "through the first mount" >"$work/mnt/a/hello"
[ "$(cat "$work/mnt/b/hello")" = "through the first mount" ] || die "the second mount does not see what the first wrote"
rm "$work/mnt/a/hello"
echo "GlusterFS $(glusterfs --version | head -1 | awk '{print $2}'): volume $volume on $server_ip, mounted at $work/mnt/a and (second host) $work/mnt/b"

cmake --build "$build" --target quinpick e2e_many_nodes_test node_ops_bench >/dev/null
ops=$build/bench/node_ops_bench
failed=0

# ---- 1. many doors, half on each mount, against the same on a local directory ----

many() {
    local label=$1
    shift
    echo "-- $label"
    "$root/bench/many_nodes.sh" --speed "$speed" "$@" "$doors" 0 "$build" | grep -v '^targets:' || failed=1
}
mkdir "$work/local/bbs"
many "$doors doors on a local directory" --shared "$work/local/bbs" --out "$work/log/local.out"
bad_rounds=0
for round in $(seq "$rounds"); do
    before=$failed
    failed=0
    mkdir "$work/mnt/a/bbs$round"
    many "$doors doors on the cluster volume, odd nodes on mount a, even on mount b (round $round of $rounds)" \
        --shared "$work/mnt/a/bbs$round" --even-shared "$work/mnt/b/bbs$round" --out "$work/log/cluster$round.out"
    [ "$failed" -eq 0 ] || bad_rounds=$((bad_rounds + 1))
    [ "$before" -eq 0 ] || failed=1
done
[ "$bad_rounds" -eq 0 ] || failed=1
[ "$rounds" -eq 1 ] || echo "   rounds with faults: $bad_rounds of $rounds"
if [ "$failed" -ne 0 ]; then
    mkdir -p "$build/cluster_nodes"
    cp "$work/log/"*.out "$work/log/"*.log "$build/cluster_nodes/" 2>/dev/null || true
    echo "outputs and logs kept in $build/cluster_nodes"
fi

# ---- 2. node operations a second ----

# Sums "node operations: node N, COUNT in MS ms" lines into operations a second.
ops_rate() { awk '/^node operations:/ {count += $5; if ($7 > ms) ms = $7} END {if (ms > 0) printf "%.0f", count * 1000 / ms; else print 0}'; }
ops_run() {   # ops_run DIR_FOR_ODD DIR_FOR_EVEN PROCESSES
    local odd=$1 even=$2 processes=$3 i dir
    for i in $(seq "$processes"); do
        dir=$odd
        [ $((i % 2)) -eq 0 ] && dir=$even
        "$ops" "$dir/OPS.XXX" "$i" "$ops_seconds" &
    done
    wait
}
mkdir "$work/local/ops" "$work/mnt/a/ops"
"$ops" --once "$work/local/ops/OPS.XXX" 1 >/dev/null
"$ops" --once "$work/mnt/a/ops/OPS.XXX" 1 >/dev/null
local_one=$(ops_run "$work/local/ops" "$work/local/ops" 1 | ops_rate)
local_four=$(ops_run "$work/local/ops" "$work/local/ops" 4 | ops_rate)
cluster_one=$(ops_run "$work/mnt/a/ops" "$work/mnt/b/ops" 1 | ops_rate)
cluster_four=$(ops_run "$work/mnt/a/ops" "$work/mnt/b/ops" 4 | ops_rate)
echo "-- node operations a second (open, lock, bit, record, close)"
printf '   %-40s %10s %10s\n' "" "local" "cluster"
printf '   %-40s %10s %10s\n' "one door alone" "$local_one" "$cluster_one"
printf '   %-40s %10s %10s\n' "four doors at once (two on each mount)" "$local_four" "$cluster_four"
awk -v l="$local_one" -v c="$cluster_one" 'BEGIN { if (l > 0 && c > 0) printf "   one node operation: %.3f ms local, %.2f ms on the cluster\n", 1000 / l, 1000 / c }'

# ---- 3. a host cut off while it holds the header lock ----

echo "-- a host cut off while it holds the node file's header lock"
cut_file=$work/mnt/b/ops/OPS.XXX
coproc HOLDER { exec "$ops" --hold "$cut_file" 2 2>&1; }
holder_pid=$HOLDER_PID
# Bash forgets the coprocess's descriptors once it ends; these copies stay for its last words.
exec {holder_out}<&"${HOLDER[0]}" {holder_in}>&"${HOLDER[1]}"
read -r -t 20 line <&"$holder_out" && [ "$line" = holding ] || die "the node on the second mount did not get the header lock"
ip -n "$ns_client" link set "$veth_client" down
cut_at=$(date +%s.%N)
# A door tries a held lock for RETRY_COUNT rounds of about a second: enough rounds to outwait
# the server's keepalive (about 11 s), as the README says.
waiter=$(RETRY_COUNT=20 "$ops" --once "$work/mnt/a/ops/OPS.XXX" 1 2>&1 | tail -1) || failed=1
echo "   node 1 (first mount) while node 2's host is cut off: $waiter"
ip -n "$ns_client" link set "$veth_client" up
# The cut-off client finds its link again and reconnects to the brick.
wait_for 30 test -d "$work/mnt/b/ops" || true
sleep 3
echo "   link given back after $(since "$cut_at") s"
echo go >&"$holder_in"
holder_status=0
holder_output=
while read -r -t 120 line <&"$holder_out"; do
    echo "   $line"
    holder_output+="$line"$'\n'
done
wait "$holder_pid" || holder_status=$?
holder_pid=
exec {holder_out}<&- {holder_in}>&-
[ "$holder_status" -eq 0 ] || failed=1
# Only a refused write through the old descriptor keeps the nodes apart: node 1 has held the
# lock meanwhile.
case "$holder_output" in
    *"record not written"*) ;;
    *) echo "   the cut-off host wrote through a lock it no longer had" >&2; failed=1 ;;
esac
"$ops" --check "$work/mnt/a/ops/OPS.XXX" 1 || { echo "   node 1's record was spoilt" >&2; failed=1; }

if [ "$failed" -ne 0 ]; then
    echo "cluster_nodes.sh: FAILED (see above)" >&2
    exit 1
fi
echo "cluster_nodes.sh: every check passed"
