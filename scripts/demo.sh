#!/usr/bin/env bash
# The demo: what the product can do so far, on a private registry, runtime folder and event
# log that are removed afterwards. Network traffic stays on loopback.
set -euo pipefail
BUILD=${1:?build folder}
BIN=$BUILD/bin
WORK=$(mktemp -d /tmp/qlx-demo.XXXXXX)
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
  rm -f /dev/shm/qlx."${QLX_INSTANCE:-none}".*
}
trap cleanup EXIT
export QLX_REGISTRY=$WORK/registry.db QLX_RUNTIME_DIR=$WORK/run QLX_INSTANCE=demo$$
export QLX_EVENTLOG=$WORK/events.jsonl QLX_LIB_DIR=$BUILD/lib

section() { printf '\n== %s\n' "$1"; }

section "Server settings in the registry store (qlx-reg)"
KEY='HKLM\Software\Kelvrad\Drivers\QLX'
"$BIN/qlx-reg" add "$KEY" /v SignalDll /t REG_SZ /d QLXSig.Dll /f
"$BIN/qlx-reg" add "$KEY" /v DriverAutoStart /t REG_DWORD /d 1 /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v LogInfo /t REG_DWORD /d 1 /f
"$BIN/qlx-reg" add "$KEY\\DriverDefaults" /v DriverMaximumMessages /t REG_DWORD /d 500 /f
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

section "The I/O server's engine polls the controller (qlx-demo-poll)"
"$BIN/qlx-demo-poll" --ports "${PORTS[0]},${PORTS[1]}" --control "$CONTROL"

exec 4<>"/dev/tcp/127.0.0.1/$CONTROL"
echo quit >&4
read -r -t 10 answer <&4 || true
exec 4>&-
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
echo
echo "Demo finished."
