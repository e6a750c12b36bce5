#!/usr/bin/env bash
# A real pcscd with virtual card readers, for the tests and the demo.
#
#   scripts/virtual-card.sh start DIR [READERS]   start pcscd with READERS (default 1) readers
#   scripts/virtual-card.sh insert DIR ATR [N]    put a card with ATR (hex) into reader N (0)
#   scripts/virtual-card.sh mute DIR [N]          put a card that does not answer into reader N
#   scripts/virtual-card.sh remove DIR [N]        take the card out of reader N
#   scripts/virtual-card.sh stop DIR              stop the pcscd this script started in DIR
#
# The readers are the project's own one-slot driver (tools/vreader, built as
# libzs_vreader.so; its path is $ZS_VREADER_LIB, else build/dev/tools/vreader/libzs_vreader.so).
# Reader N is named "ZeltaSign Virtual Reader N"; its card is the control file DIR/readerN/atr.
# pcscd listens on the machine-wide socket /run/pcscd/pcscd.comm, so only one may run: start
# fails with a clear message when another pcscd already owns it. Needs root (pcscd writes
# /run/pcscd).
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
dir=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${ZS_VREADER_LIB:-$root/build/dev/tools/vreader/libzs_vreader.so}
socket=/run/pcscd/pcscd.comm

write_readers() {
  local count=$1
  mkdir -p "$dir/reader.conf.d"
  rm -f "$dir/reader.conf.d/"*
  for ((i = 0; i < count; i++)); do
    mkdir -p "$dir/reader$i"
    cat >"$dir/reader.conf.d/reader$i" <<CONF
FRIENDLYNAME "ZeltaSign Virtual Reader $i"
DEVICENAME $dir/reader$i
LIBPATH $lib
CHANNELID $i
CONF
  done
}

# A pcscd runs when its pid file names a live process.
service_running() {
  local pid
  pid=$(cat /run/pcscd/pcscd.pid 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

case $cmd in
  start)
    count=${1:-1}
    [ -f "$lib" ] || { echo "virtual-card: reader driver $lib not built" >&2; exit 1; }
    if service_running; then
      echo "virtual-card: another pcscd (pid $(cat /run/pcscd/pcscd.pid)) owns $socket; stop it first" >&2
      exit 1
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    write_readers "$count"
    pcscd --foreground --config "$dir/reader.conf.d" >"$dir/pcscd.log" 2>&1 &
    echo $! >"$dir/pcscd.pid"
    for _ in $(seq 100); do
      if [ -S "$socket" ] && service_running; then exit 0; fi
      if ! kill -0 "$(cat "$dir/pcscd.pid")" 2>/dev/null; then
        echo "virtual-card: pcscd ended at start:" >&2
        cat "$dir/pcscd.log" >&2
        exit 1
      fi
      sleep 0.1
    done
    echo "virtual-card: pcscd did not open $socket within 10 s" >&2
    kill "$(cat "$dir/pcscd.pid")" 2>/dev/null || true
    exit 1
    ;;
  insert)
    [ $# -ge 1 ] || usage
    card="$dir/reader${2:-0}/atr"
    printf '%s\n' "$1" >"$card.tmp" && mv "$card.tmp" "$card"
    ;;
  mute)
    card="$dir/reader${1:-0}/atr"
    printf 'mute\n' >"$card.tmp" && mv "$card.tmp" "$card"
    ;;
  remove)
    rm -f "$dir/reader${1:-0}/atr"
    ;;
  stop)
    if [ -f "$dir/pcscd.pid" ]; then
      pid=$(cat "$dir/pcscd.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/pcscd.pid"
    fi
    ;;
  *) usage ;;
esac
