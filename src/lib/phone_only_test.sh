#!/bin/sh
# The phone-only commands through the command layer: arguments are checked first, then the
# desktop answers null or the refusal in the user's language.
set -e
tool="$1"
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
calls='{"name":"system_bars","body":{"light":true,"color":"#ffffff"}}
{"name":"notify_take"}
{"name":"notify_permission","body":{"request":false}}
{"name":"notify_show","body":{"id":1,"body":"b"}}
{"name":"notify_show","body":{"id":1,"title":"t","body":"b"}}
{"name":"reminders_schedule","body":{"items":[]}}
{"name":"reminders_schedule","body":{"items":[{"id":1,"at":1,"title":"t"}]}}
{"name":"system_bars","body":{"light":"yes","color":"#ffffff"}}'
for lang in en de; do
  if [ $lang = en ]; then refusal="Mobile only"; else refusal="Nur auf dem Handy"; fi
  got=$(printf '%s\n' "$calls" | LANGUAGE=$lang LC_ALL=C TOLVENAR_DATA_DIR="$d/data" HOME="$d" "$tool")
  want="ok null
ok null
err $refusal
err invalid args \`title\` for command \`notify_show\`: command notify_show missing required key title
err $refusal
err $refusal
err invalid args \`items\` for command \`reminders_schedule\`: missing field \`body\`
err invalid args \`light\` for command \`system_bars\`: invalid type: string \"yes\", expected a boolean"
  if [ "$got" != "$want" ]; then
    printf 'language %s\n--- got\n%s\n--- want\n%s\n' "$lang" "$got" "$want"
    exit 1
  fi
done
echo phone-only ok
