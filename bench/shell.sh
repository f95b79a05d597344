#!/usr/bin/env bash
# Start-up of the application against a minimal WebKitGTK window showing the same page: time
# from exec to the page's first-paint mark, and the PSS of all processes of each, in one run.
set -euo pipefail
build=${1:?build folder}
app=$build/src/tolvenar-projects
peer=$build/bench/shell_min_window
for exe in "$app" "$peer"; do
  [[ -x $exe ]] || { echo "shell.sh: $exe missing, skipped"; exit 0; }
done
command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null || {
  echo "shell.sh: xvfb-run or dbus-run-session missing, skipped"; exit 0; }
here=$(cd "$(dirname "$0")" && pwd)
timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  python3 "$here/shell_bench.py" "$app" "$peer" "${SHELL_BENCH_RUNS:-5}"

# A command call against an asset fetch in the same page and run.
timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  python3 "$here/shell_ipc.py" "$app" "${SHELL_IPC_RUNS:-3}"
# Exec to the window beside a credential store that answers, a locked one and a silent one.
timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  python3 "$here/shell_keyring_start.py" "${SHELL_KEYRING_RUNS:-3}" "$peer" "$app"
# Processor time at rest, hidden and shown, beside the minimal window.
timeout 1800 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  python3 "$here/shell_idle.py" "${SHELL_IDLE_RUNS:-1}" "$peer" "$app"
# --- the front end's frame marks -----------------------------------------------------------------
frame_marks() {
  timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    python3 "$here/frame_marks.py" "$app" "$peer" "${SHELL_BENCH_RUNS:-5}"
}
frame_marks
