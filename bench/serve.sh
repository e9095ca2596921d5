# Shared by the download benchmarks (sourced, not run): the set-up every one
# of them makes, and a package published under "/<md5>/name" and served by
# nginx through the "/software/222" redirect. The sourcing script sets ROOT
# and BUILD first; this sets BIN (the download_bench program, built when
# missing), NAME (the package's file name), work (a temp folder removed at
# exit) and pids (background processes waited for at exit, after fds 3 to 5
# are closed and the script's own bench_stop, when it defines one, has run).
BIN="$BUILD/bench/download_bench"
[ -x "$BIN" ] || cmake --build "$BUILD" --target download_bench >/dev/null
export VANTELO_SOURCE_DIR="$ROOT"
NAME=VanteloPDFconverter_setup.exe
work=$(mktemp -d)
pids=()
bench_cleanup() {
  exec 3>&- 4>&- 5>&- 2>/dev/null || true
  if declare -F bench_stop >/dev/null; then bench_stop || true; fi
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT

# publish <folder> <MiB>: a random package under "/<md5>/name"; its MD5 in $MD5.
publish() {
  mkdir -p "$1/x"
  head -c "$(($2 * 1024 * 1024))" /dev/urandom > "$1/x/$NAME"
  MD5=$(md5sum "$1/x/$NAME" | cut -d' ' -f1)
  mv "$1/x" "$1/$MD5"
}

# serve <fd> <folder> <rate> <md5> [<range regex> <rate>]: nginx in the
# background, stopped when the fd closes; a connection whose range matches the
# regex gets the second rate. Its base URL in $URL.
serve() {
  local fd=$1 folder=$2 rate=$3 md5=$4; shift 4
  local fifo="$work/ctl$fd"
  mkfifo "$fifo"
  "$BIN" serve "$folder" "$rate" "/$md5/$NAME" "$@" < "$fifo" > "$work/url$fd" &
  pids+=($!)
  eval "exec $fd>\"$fifo\""
  for _ in $(seq 100); do [ -s "$work/url$fd" ] && break; sleep 0.05; done
  URL=$(head -n 1 "$work/url$fd")
}
