# SPDX-License-Identifier: MIT
# Sourced by the command-line tests: one line per check, a count at the end.
#   check DESCRIPTION COMMAND...   passes when COMMAND succeeds
#   ok DESCRIPTION / fail DESCRIPTION
#   finish                         prints the count; fails if any check did
failures=0
passes=0
ok() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
finish() {
  echo "$passes passed, $failures failed"
  [ $failures -eq 0 ]
}
