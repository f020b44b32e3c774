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
CONTROL=""
while read -r -t 10 word address <&3; do
  echo "$word $address"
  if [ "$word" = control ]; then CONTROL=${address##*:}; break; fi
done
[ -n "$CONTROL" ] || { echo "the simulator did not start" >&2; exit 1; }

section "Controller memory set and read back over its control port"
exec 4<>"/dev/tcp/127.0.0.1/$CONTROL"
for command in "set R 100 1234 5678 -1" "get R 100 3" "set O 10 1 0 1 1" "get O 10 4" "ports"; do
  echo "$command" >&4
  read -r -t 10 answer <&4
  printf '%-22s -> %s\n' "$command" "$answer"
done
echo quit >&4
exec 4>&-
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
echo
echo "Demo finished."
