# Shared by the download benchmarks (sourced, not run): a package published
# under "/<md5>/name" and served by nginx through the "/software/222"
# redirect. The sourcing script sets BIN (the download_bench program), NAME
# (the package's file name), work (its temp folder) and pids (an array of
# background processes it waits for at exit).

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
