#!/usr/bin/env bash
# Invocations of engine_bench and service_bench, each with the exit status and a piece of the message
# it must give: a scan that carves by signature without its feature file fails loudly, and unknown or
# misplaced options are refused with the usage instead of being ignored.
#   tool_invocations_test.sh ENGINE_BENCH SERVICE_BENCH CONFIG_DIR
set -uo pipefail
engine=${1:?}; service=${2:?}; config=${3:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/bare" "$work/prepared/Data"
cp "$config/Feature.txt" "$config/DeepConfig.txt" "$work/prepared/Data/"
head -c $((2 * 1024 * 1024)) /dev/urandom > "$work/random.img"
img=$work/random.img

failures=0
# check FOLDER STATUS MESSAGE TOOL ARGS... : runs the tool in FOLDER; its status must be STATUS and its
# standard error must hold MESSAGE (empty: anything).
check() {
  local folder=$1 want=$2 message=$3 status err
  shift 3
  err=$( (cd "$work/$folder" && "$@" 2>&1 >/dev/null) )
  status=$?
  if [[ $status -ne $want ]] || [[ -n "$message" && "$err" != *"$message"* ]]; then
    echo "FAIL: (in $folder) ${*##*/} -> status $status (want $want); stderr:"
    printf '%s\n' "$err" | tail -n 5 | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok:   (in $folder) $* -> $status"
  fi
}

usage="usage:"
nodes="cannot load the feature nodes of Data/Feature.txt"
service_nodes="无法加载文件特征库 Data/Feature.txt"
#     folder    status  message          invocation
check bare      1  "$nodes"          "$engine" "$img" 4
check bare      1  "$nodes"          "$engine" "$img" 2
check bare      1  "$nodes"          "$engine" "$img" 3 --parsers fat,signature
check bare      0  ""                "$engine" "$img" 3
check prepared  0  ""                "$engine" "$img" 4
check bare      2  "$usage"          "$engine" --hash "$img" 4
check bare      2  "$usage"          "$engine" "$img" 4 --bogus
check bare      2  "$usage"          "$engine" "$img" 4 --types
check bare      2  "$usage"          "$engine" "$img" four
check bare      2  "$usage"          "$engine" "$img" 4 --parsers ntfs,disk
check bare      1  "$service_nodes"  "$service" "$img" 3
check bare      1  "$service_nodes"  "$service" "$img" 0
check prepared  0  ""                "$service" "$img" 3
check bare      2  "$usage"          "$service" "$img" 3 --load-state "$work/state.korvel"
check bare      2  "$usage"          "$service" --load-state "$work/state.korvel" --categories 图片
check bare      2  "$usage"          "$service" --load-state
check bare      2  "$usage"          "$service" "$img" 3 --bogus
check bare      2  "$usage"          "$service" "$img" 3 --recover
check bare      2  "$usage"          "$service" "$img" three
check bare      2  "$usage"          "$service" --categories 图片 "$img" 3

if [[ $failures -ne 0 ]]; then
  echo "$failures invocation(s) behaved wrongly"
  exit 1
fi
