#!/usr/bin/env bash
# A window destroyed from outside in the middle of a run (xdotool windowclose
# destroys the X window behind Qt's back) must not leave the program running
# without a window: the run is cancelled, its copy in flight ends, and the
# program exits leaving no temporary file.
#
#   forced_destroy.sh DRIVER
set -euo pipefail
driver=$1

if [[ "${FORCED_DESTROY_INNER:-}" != 1 ]]; then
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
    FORCED_DESTROY_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$driver"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/commands" "$work/reports"
QT_QPA_PLATFORM=xcb "$driver" demo "$work" <"$work/commands" >"$work/reports" &
pid=$!
exec 3>"$work/commands" 4<"$work/reports"

# The demo holds its scan first; then it stops half way.
read -r -t 60 line <&4
[[ "$line" == scanning ]] || { echo "the scan never told its counts: '$line'" >&2; exit 1; }
echo release-scan >&3
read -r -t 60 line <&4
[[ "$line" == mid-run ]] || { echo "the run never reached its middle: '$line'" >&2; exit 1; }
window=$(xdotool search --sync --onlyvisible --name 'Pelmora' | head -1)
xdotool windowclose "$window"
# The copy in flight is held at its open; let it end.
echo release >&3

status=0
while IFS= read -r -t 60 line <&4; do
    [[ "$line" == closed ]] && break
done
if [[ "${line:-}" != closed ]]; then
    echo "the program went on without its window" >&2
    kill "$pid" 2>/dev/null || true
    status=1
fi
wait "$pid" || true
if find "$work/정리된 사진" -name '.tmp_*' | grep -q .; then
    echo "a temporary file stayed behind" >&2
    status=1
fi
exit "$status"
