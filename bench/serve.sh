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

# serve <fd> <folder> <rate> <md5>: nginx in the background, stopped when the
# fd closes; its base URL in $URL.
serve() {
  local fifo="$work/ctl$1"
  mkfifo "$fifo"
  "$BIN" serve "$2" "$3" "/$4/$NAME" < "$fifo" > "$work/url$1" &
  pids+=($!)
  eval "exec $1>\"$fifo\""
  for _ in $(seq 100); do [ -s "$work/url$1" ] && break; sleep 0.05; done
  URL=$(head -n 1 "$work/url$1")
}
