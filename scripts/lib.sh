# Helpers shared by the scripts: one line per step on the terminal, everything else in a log
# under build-logs/ whose path is printed when the step fails.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
logs=$top/build-logs

step() {
  echo "==> $*"
}

# logged NAME COMMAND...: runs the command with its output in build-logs/NAME.log; when it
# fails, prints the end of the log and its path, and ends the script with the command's status.
logged() {
  local log=$logs/$1.log status=0
  shift
  mkdir -p "$logs"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- last lines of $log:" >&2
    tail -n 40 "$log" >&2
    echo "FAILED (exit status $status); the whole output is in $log" >&2
    exit "$status"
  fi
}

# packages LIST...: the packages of scripts/packages-LIST.txt, one a line: the name, a tab, and
# what it is for (the comment line last seen above it).
packages() {
  local list
  for list in "$@"; do
    awk '/^[[:space:]]*#/ { sub(/^[[:space:]]*#[[:space:]]*/, ""); why = $0; next }
         NF { print $1 "\t" why }' "$top/scripts/packages-$list.txt"
  done
}

# configure DIR [cmake options...]: configures a build folder with Ninja.
configure() {
  local dir=$1
  shift
  cmake -S "$top" -B "$top/$dir" -G Ninja "$@"
}

# The program alone, optimised, without tests or benchmarks: what run.sh starts and
# package.sh packages.
release_options=(-DCMAKE_BUILD_TYPE=Release -DKESTROW_WITH_TESTS=OFF -DKESTROW_WITH_BENCH=OFF)
