#!/usr/bin/env bash
# The demo: what the product can do so far, on a private registry, runtime folder and event
# log that are removed afterwards. Network traffic stays on loopback.
set -euo pipefail
BUILD=${1:?build folder}
BIN=$BUILD/bin
WORK=$(mktemp -d /tmp/qlx-demo.XXXXXX)
SIM_PID=""
BUS_PID=""
SERVER_PID=""
cleanup() {
  for pid in $SERVER_PID $SIM_PID $BUS_PID; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
  rm -f /dev/shm/qlx."${QLX_INSTANCE:-none}".*
}
trap cleanup EXIT
export QLX_REGISTRY=$WORK/registry.db QLX_RUNTIME_DIR=$WORK/run QLX_INSTANCE=demo$$
export QLX_EVENTLOG=$WORK/events.jsonl QLX_LIB_DIR=$BUILD/lib
# The server's own session bus, registration targets and configuration folder: nothing of the
# machine's is touched, and no privilege is needed.
export QLX_BUS=session QLX_DBUS_SERVICES_DIR=$WORK/services QLX_SYSTEMD_DIR=$WORK/systemd
export QLX_CONFIG_ROOT=$WORK/config
mkdir -p "$WORK/services" "$WORK/systemd" "$WORK/config"
unset DISPLAY WAYLAND_DISPLAY NOTIFY_SOCKET
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p -m 0700 "$WORK/run"

section() { printf '\n== %s\n' "$1"; }

section "Server settings in the registry store (qlx-reg)"
KEY='HKLM\Software\Kelvrad\Drivers\QLX'
"$BIN/qlx-reg" add "$KEY" /v SignalDll /t REG_SZ /d QLXSig.Dll /f
"$BIN/qlx-reg" add "$KEY" /v DriverAutoStart /t REG_DWORD /d 1 /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v LogInfo /t REG_DWORD /d 1 /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v DriverMaximumMessages /t REG_DWORD /d 500 /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v DriverDefaultConfigFilePath /t REG_SZ /d "$QLX_CONFIG_ROOT" /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v DriverDefaultConfigFileName /t REG_SZ /d demo.qlx /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v FileSaveOnHMXExit /t REG_DWORD /d 0 /f
"$BIN/qlx-reg" query "$KEY" /s

section "A simulated controller on loopback (qlx-plcsim)"
mkfifo "$WORK/sim.out"
"$BIN/qlx-plcsim" --devices 2 --control-port 0 >"$WORK/sim.out" &
SIM_PID=$!
exec 3<"$WORK/sim.out"
PORTS=()
CONTROL=""
while read -r -t 10 word address <&3; do
  echo "$word $address"
  case "$word" in
    listening) PORTS+=("${address##*:}") ;;
    control) CONTROL=${address##*:}; break ;;
  esac
done
[ -n "$CONTROL" ] && [ "${#PORTS[@]}" -eq 2 ] || { echo "the simulator did not start" >&2; exit 1; }

section "A session bus of the demo's own (dbus-daemon)"
cat >"$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$WORK</listen>
  <servicedir>$WORK/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
mkfifo "$WORK/bus.out"
dbus-daemon --config-file="$WORK/bus.conf" --nofork --print-address=1 >"$WORK/bus.out" \
  2>"$WORK/bus.err" &
BUS_PID=$!
read -r -t 10 BUS_ADDRESS <"$WORK/bus.out" || { echo "the bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$BUS_ADDRESS
echo "bus $BUS_ADDRESS"

# Starts QLXDrv by hand and waits until it owns its name on the bus. A name that is only
# activatable (the server registers itself as it starts) is not enough: a client that called then
# would make the bus start a second server.
start_server() {
  "$BIN/QLXDrv" 2>>"$WORK/server.err" &
  SERVER_PID=$!
  NAME=""
  for _ in $(seq 300); do
    NAME=$(busctl --address="$BUS_ADDRESS" list --acquired --no-legend 2>/dev/null |
      awk '$1 ~ /Kelvrad\.QLXDrv$/ {print $1}')
    [ -n "$NAME" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.err" >&2; echo "QLXDrv ended" >&2; exit 1; }
    sleep 0.1
  done
  echo "QLXDrv did not come onto the bus" >&2
  exit 1
}

stop_server() {
  kill -TERM "$SERVER_PID"
  local code=0
  wait "$SERVER_PID" || code=$?
  SERVER_PID=""
  echo "QLXDrv ended with exit code $code"
}

# Sends one command to the simulator's control port and prints its answer.
sim() {
  exec 4<>"/dev/tcp/127.0.0.1/$CONTROL"
  echo "$*" >&4
  local answer=""
  read -r -t 10 answer <&4 || true
  exec 4>&-
  echo "$answer"
}

# Reads a point through qlx-host until it holds the value wanted (the next poll brings it).
host_read_until() {
  local point=$1 address=$2 wanted=$3 line=""
  for _ in $(seq 100); do
    line=$("$BIN/qlx-host" paddr "$point" analog "$address" \; read "$point" | grep '^read ')
    case "$line" in *" value=$wanted") break ;; esac
    sleep 0.1
  done
  echo "$line"
}

section "The I/O server QLXDrv, started by hand"
start_server
echo "QLXDrv (pid $SERVER_PID) owns $NAME; its object's interfaces before any client called:"
busctl --address="$BUS_ADDRESS" introspect "$NAME" /Kelvrad/QLXDrv --list 2>/dev/null |
  awk '$2 == "interface" {print "  " $1}'

section "A client configures the server and watches it poll (qlx-demo-client, over the bus)"
"$BIN/qlx-demo-client" --port "${PORTS[0]}" --control "$CONTROL" --save demo.qlx

section "The SCADA host reads and writes live values through the NIO library (qlx-host)"
echo "simulator: set R 5 1234 -> $(sim set R 5 1234)"
host_read_until level PLC1:R:5 1234
"$BIN/qlx-host" paddr out analog PLC1:R:6 \; write out 777 \; stats
for _ in $(seq 100); do
  answer=$(sim get R 6)
  [ "$answer" = "ok 777" ] && break
  sleep 0.1
done
echo "simulator: get R 6 -> $answer"

section "The server shuts down in order (SIGTERM) and starts again with its saved configuration"
stop_server
start_server
echo "QLXDrv (pid $SERVER_PID) opened $QLX_CONFIG_ROOT/demo.qlx and polls again"
echo "simulator: set R 5 4321 -> $(sim set R 5 4321)"
host_read_until level PLC1:R:5 4321
stop_server

section "The engine under faults, in one process (qlx-demo-poll)"
"$BIN/qlx-demo-poll" --ports "${PORTS[0]},${PORTS[1]}" --control "$CONTROL"

exec 4<>"/dev/tcp/127.0.0.1/$CONTROL"
echo quit >&4
read -r -t 10 answer <&4 || true
exec 4>&-
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
echo
echo "Demo finished."
