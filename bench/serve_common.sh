# Sourced by the bench scripts that load `orvo-priority serve`: start_serve NAME DB starts it on
# DB on loopback (port chosen by the system, an empty static folder), stops it when the script
# ends, and sets PID and URL (http://127.0.0.1:PORT); it gives up after 10 s without the
# "listening on" line. Needs PROGRAM and WORK.
start_serve() {
  local name=$1 db=$2
  mkdir -p "$WORK/empty-web"
  "$PROGRAM" --db "$db" serve --listen 127.0.0.1:0 --static "$WORK/empty-web" \
    >"$WORK/serve.out" 2>/dev/null &
  PID=$!
  trap 'kill -TERM $PID 2>/dev/null || true; wait $PID 2>/dev/null || true' EXIT
  for _ in $(seq 100); do grep -q '^listening on' "$WORK/serve.out" 2>/dev/null && break; sleep 0.1; done
  URL=$(sed -n 's|^listening on \(.*\)/$|\1|p' "$WORK/serve.out")
  [ -n "$URL" ] || { echo "$name: serve did not start" >&2; exit 1; }
}
