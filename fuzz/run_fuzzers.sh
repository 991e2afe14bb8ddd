#!/usr/bin/env bash
# Runs every libFuzzer target of a `make fuzz` build for a bounded time, at
# most FUZZ_PARALLEL at once, and prints how many inputs each ran and whether
# it found anything. New inputs go to BUILD/fuzz-work/<target> (never into the
# repository); findings are saved under BUILD/fuzz-findings/<target>/.
#   run_fuzzers.sh BUILD-FOLDER SECONDS-PER-TARGET [TARGET...]
set -euo pipefail

build=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
parallel=${FUZZ_PARALLEL:-2}

# One line per target the build made, "name max_len per-input-time-out",
# written by fuzz/CMakeLists.txt with the targets themselves.
table_file="$build/fuzz/fuzz-targets.txt"
if [[ ! -s "$table_file" ]]; then
  echo "run_fuzzers.sh: $table_file is missing; configure and build the fuzz targets first" >&2
  exit 2
fi
mapfile -t table <"$table_file"

selected=("$@")
for name in "${selected[@]}"; do
  if ! printf '%s\n' "${table[@]}" | grep -q "^$name "; then
    echo "run_fuzzers.sh: no fuzz target named $name" >&2
    exit 2
  fi
done
wanted() {
  ((${#selected[@]} == 0)) && return 0
  local name
  for name in "${selected[@]}"; do [[ "$name" == "$1" ]] && return 0; done
  return 1
}

run_one() {
  local name=$1 max_len=$2 timeout=$3
  local program="$build/fuzz/ostrel-fuzz-$name"
  local work="$build/fuzz-work/$name" findings="$build/fuzz-findings/$name/" log="$build/fuzz-logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local corpora=("$work" "$source_dir/corpus/$name")
  [[ -d "$build/fuzz/generated-corpus/$name" ]] && corpora+=("$build/fuzz/generated-corpus/$name")
  local status=0
  "$program" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb=4096 \
    -artifact_prefix="$findings" -print_final_stats=1 "${corpora[@]}" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  if ((status == 0)); then
    printf '%-24s %12s executions, no finding\n' "$name" "${runs:-?}"
  else
    printf '%-24s %12s executions, FINDING (status %d): %s, log %s\n' "$name" "${runs:-?}" "$status" \
      "$(ls "$findings" | head -1)" "$log"
  fi
  return "$status"
}

failed=0
pids=()
for row in "${table[@]}"; do
  read -r name max_len timeout <<<"$row"
  wanted "$name" || continue
  run_one "$name" "$max_len" "$timeout" &
  pids+=($!)
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
