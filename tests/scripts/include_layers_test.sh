#!/usr/bin/env bash
# Dependencies point downward only: no file of a lower layer includes a header of a higher one.
# Each rule names a folder of src/ and the include paths its files may not name; every offending
# line is printed.
# Usage: include_layers_test.sh SOURCE-ROOT
set -uo pipefail
src=$1/src
[ -d "$src/base" ] || { echo "FAIL: no sources under $src" >&2; exit 1; }

failed=0
# check FOLDER PATTERN [EXCLUDED-SUBFOLDER]: quoted includes of FOLDER's files matching PATTERN.
check() {
  local folder=$1 pattern=$2 exclude=${3:-}
  local args=(-rnE --include='*.h' --include='*.cpp' --include='*.inc')
  [ -n "$exclude" ] && args+=(--exclude-dir="$exclude")
  local found
  found=$(cd "$src" && grep "${args[@]}" "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)" "$folder")
  if [ -n "$found" ]; then
    echo "FAIL: $folder includes from a higher layer:" >&2
    echo "$found" | sed 's/^/  /' >&2
    failed=1
  fi
}

higher_than_base='platform/|sherpa/|engine/|bindings/|gamepack/|configfile/|configversion/|crashlog/|update/|app/|ombrel/'
check base "$higher_than_base"
check platform 'sherpa/|engine/|bindings/|gamepack/|crashlog/|update/|app/|ombrel/'
check sherpa 'engine/|bindings/|app/|ombrel/'
check engine 'app/|ombrel/'
# The engine's component packages sit below the pipeline that drives them.
for dir in "$src"/engine/*/; do
  name=$(basename "$dir")
  [ "$name" = pipeline ] && continue
  check "engine/$name" 'engine/pipeline/'
done
check app 'ombrel/'

[ $failed -eq 0 ] && echo "include layers: ok"
exit $failed
