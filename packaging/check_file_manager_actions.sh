#!/bin/sh
# Checks the file managers' actions as their readers take them, since the
# desktop entry validator knows neither form (it refuses a service menu's
# Type=Service by design):
# - both are key files: group headers, key=value lines, comments and blank
#   lines only, no key twice in a group, no line before the first group;
# - Dolphin's service menu: [Desktop Entry] with Type=Service, the popup
#   menu's service type, MimeType and Actions; each action named there has
#   its [Desktop Action ...] group with Name and Exec, and no such group is
#   left unnamed;
# - Nemo's action: the file name ends in .nemo_action, one [Nemo Action]
#   group with Name, Exec, a Selection Nemo knows and the types it acts on.
# Every Exec passes the files with one field code and runs an existing
# command name.
#
# Usage: check_file_manager_actions.sh SERVICE_MENU NEMO_ACTION
set -u

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The key file's syntax; prints nothing when it is well formed.
syntax() {
  awk '
    /^[ \t]*$/ || /^#/ { next }
    /^\[[^][]+\]$/ { group = $0; delete seen; next }
    group == "" { print FILENAME ": line " NR " comes before any group"; next }
    /^[A-Za-z0-9-]+(\[[^]]+\])?=/ {
      key = substr($0, 1, index($0, "=") - 1)
      if (key in seen) print FILENAME ": line " NR ": " key " twice in " group
      seen[key] = 1
      next
    }
    { print FILENAME ": line " NR " is no group, key or comment: " $0 }
  ' "$1"
}

# The value of KEY in GROUP of FILE (the first one), or nothing.
value() {
  awk -v want="[$2]" -v key="$3" '
    /^\[/ { inside = ($0 == want); next }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$1"
}

groups() {
  sed -n 's/^\[\(.*\)\]$/\1/p' "$1"
}

# An Exec line: one field code for the files, and a command that exists.
check_exec() {
  file=$1
  exec_value=$2
  [ -n "$exec_value" ] || { fail "$file: an Exec is empty or missing"; return; }
  codes=$(printf '%s\n' "$exec_value" | grep -o '%[fFuU]' | wc -l)
  [ "$codes" -eq 1 ] || fail "$file: Exec '$exec_value' passes the files $codes times, not once"
  case "$exec_value" in
    skalivo\ *) ;;
    *) fail "$file: Exec '$exec_value' does not run skalivo" ;;
  esac
}

service=$1
nemo=$2

for file in "$service" "$nemo"; do
  [ -f "$file" ] || { fail "$file does not exist"; continue; }
  problems=$(syntax "$file")
  [ -z "$problems" ] || fail "$problems"
done

if [ -f "$service" ]; then
  [ "$(value "$service" "Desktop Entry" Type)" = Service ] ||
    fail "$service: the [Desktop Entry] is not Type=Service"
  case ";$(value "$service" "Desktop Entry" X-KDE-ServiceTypes);" in
    *";KonqPopupMenu/Plugin;"*) ;;
    *) fail "$service: X-KDE-ServiceTypes does not name KonqPopupMenu/Plugin" ;;
  esac
  [ -n "$(value "$service" "Desktop Entry" MimeType)" ] || fail "$service: no MimeType"
  actions=$(value "$service" "Desktop Entry" Actions | tr ';' ' ')
  [ -n "$actions" ] || fail "$service: no Actions"
  for action in $actions; do
    groups "$service" | grep -qx "Desktop Action $action" ||
      fail "$service: the action $action has no [Desktop Action $action] group"
    [ -n "$(value "$service" "Desktop Action $action" Name)" ] ||
      fail "$service: the action $action has no Name"
    check_exec "$service" "$(value "$service" "Desktop Action $action" Exec)"
  done
  for group in $(groups "$service" | sed -n 's/^Desktop Action //p'); do
    case " $actions " in
      *" $group "*) ;;
      *) fail "$service: [Desktop Action $group] is not listed in Actions" ;;
    esac
  done
fi

if [ -f "$nemo" ]; then
  case "$nemo" in
    *.nemo_action) ;;
    *) fail "$nemo: Nemo reads only files ending in .nemo_action" ;;
  esac
  [ "$(groups "$nemo")" = "Nemo Action" ] || fail "$nemo: the one group is not [Nemo Action]"
  [ -n "$(value "$nemo" "Nemo Action" Name)" ] || fail "$nemo: no Name"
  check_exec "$nemo" "$(value "$nemo" "Nemo Action" Exec)"
  selection=$(value "$nemo" "Nemo Action" Selection)
  case "$selection" in
    s | m | any | none | notnone | [0-9] | [0-9][0-9]) ;;
    *) fail "$nemo: Selection '$selection' is none Nemo knows" ;;
  esac
  [ -n "$(value "$nemo" "Nemo Action" Mimetypes)$(value "$nemo" "Nemo Action" Extensions)" ] ||
    fail "$nemo: neither Mimetypes nor Extensions"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "file manager actions are well formed"
