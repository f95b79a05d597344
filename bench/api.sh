#!/usr/bin/env bash
# The local API's loopback server: wrk against the health route beside lighttpd serving the same
# JSON as a static file (requests/s and p99 at 1/16/128/200 connections, ratio printed); forwarding
# round trips to a scripted page that answers at once (p50/p99, added over health); and 200
# requests waiting for the page at once (threads and RSS, all answered after the release).
set -euo pipefail
build=${1:?build folder}
app=$(find "$build" -type f -name tolvenar_mcp_scripted_app -perm -u+x | head -1)
[[ -n "$app" ]] || { echo "api.sh: tolvenar_mcp_scripted_app not built"; exit 0; }
command -v wrk >/dev/null || { echo "api.sh: wrk is not installed"; exit 0; }
work=$(mktemp -d /tmp/tolvenar-bench-api.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
duration=${API_BENCH_SECONDS:-5}

# The scripted application: its first line names the port and a client token.
mkfifo "$work/in"
"$app" "$work/data" <"$work/in" >"$work/out" &
app_pid=$!
pids+=("$app_pid")
exec 3>"$work/in"
for _ in $(seq 200); do [[ -s "$work/out" ]] && break; sleep 0.05; done
read -r port token <"$work/out"
base="http://127.0.0.1:$port"

# lighttpd serves the health record's exact bytes as a file.
curl -s "$base/api/v1/health" >"$work/health.json"
lport=$((port + 1))
while (echo >"/dev/tcp/127.0.0.1/$lport") 2>/dev/null; do lport=$((lport + 1)); done
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".json" => "application/json")
CONF
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
"$lighttpd" -D -f "$work/lighttpd.conf" &
pids+=("$!")
sleep 0.3

to_ms() {
  local v=$1
  case "$v" in
    *us) awk -v x="${v%us}" 'BEGIN {printf "%.3f", x / 1000}' ;;
    *ms) awk -v x="${v%ms}" 'BEGIN {printf "%.3f", x}' ;;
    *s) awk -v x="${v%s}" 'BEGIN {printf "%.3f", x * 1000}' ;;
    *) echo "$v" ;;
  esac
}

# "<requests/s> <p50 ms> <p99 ms>" of one wrk run: url, connections, optional header.
run_wrk() {
  local threads=$(($2 < 4 ? $2 : 4)) out
  if [[ -n "${3:-}" ]]; then
    out=$(wrk -t "$threads" -c "$2" -d "${duration}s" --latency -H "$3" "$1")
  else
    out=$(wrk -t "$threads" -c "$2" -d "${duration}s" --latency "$1")
  fi
  echo "$(awk '/Requests\/sec/ {print $2}' <<<"$out") $(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")" \
    "$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}

echo "health: ours vs lighttpd (static file), ${duration}s per run"
printf '%6s %14s %10s %14s %10s %8s\n' conns ours_req/s ours_p99 lighttpd_req/s lt_p99 ratio
for c in 1 16 128 200; do
  read -r ours _ ours99 < <(run_wrk "$base/api/v1/health" "$c")
  read -r theirs _ theirs99 < <(run_wrk "http://127.0.0.1:$lport/health.json" "$c")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
  printf '%6s %14s %8sms %14s %8sms %7sx\n' "$c" "$ours" "$ours99" "$theirs" "$theirs99" "$ratio"
done

echo "forwarding to a page that answers at once, 1 connection"
read -r _ h50 h99 < <(run_wrk "$base/api/v1/health" 1)
read -r frps f50 f99 < <(run_wrk "$base/api/v1/x" 1 "Authorization: Bearer $token")
awk -v a="$f50" -v b="$f99" -v c="$h50" -v d="$h99" -v r="$frps" 'BEGIN {
  printf "forwarded: %s req/s, p50 %.3f ms, p99 %.3f ms; added over health: p50 %.3f ms, p99 %.3f ms\n",
         r, a, b, a - c, b - d }'

echo "200 requests waiting for the page"
status() { awk -v k="$1" '$1 == k ":" {print $2}' "/proc/$app_pid/status"; }
threads_before=$(status Threads)
rss_before=$(status VmRSS)
held=()
for _ in $(seq 200); do
  curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 -H "Authorization: Bearer $token" \
    "$base/api/v1/hold" >>"$work/held.txt" &
  held+=("$!")
done
pids+=("${held[@]}")
for _ in $(seq 400); do
  (($(status Threads) >= threads_before + 200)) && break
  sleep 0.05
done
echo "threads: $threads_before idle, $(status Threads) with 200 waiting;" \
  "RSS: $rss_before KiB idle, $(status VmRSS) KiB waiting"
echo release >&3
wait "${held[@]}" 2>/dev/null || true
echo "answered after the release: $(grep -c '^200$' "$work/held.txt" || true) of 200"
