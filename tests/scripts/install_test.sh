#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks it is a desktop program that runs there:
# the files are in place, every library the program needs resolves inside the prefix or the
# system, the desktop entry registers the "ombrel:" scheme, the programs are stripped, the
# program's build includes everything installed, and the installed program starts.
set -euo pipefail
# Output is read whole before it is searched: "grep -q" ends at its first match, and a writer
# still writing then fails on the closed pipe, which pipefail takes for the pipeline's result.
build=$1
prefix=$(mktemp -d /tmp/ombrel-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

app=libexec/ombrel
for f in $app/ombrel $app/ombrel.sig $app/ombrel-updater $app/ombrel-updater.sig bin/ombrel bin/ombrel-updater \
         lib/ombrel/libsherpa-onnx-c-api.so lib/ombrel/libonnxruntime.so \
         lib/ombrel/libvJoyInterface.so share/applications/ombrel.desktop \
         share/icons/hicolor/scalable/apps/ombrel.svg share/ombrel/models/vad/silero_vad.onnx; do
  [ -e "$prefix/$f" ] || { echo "missing: $f" >&2; exit 1; }
done
grep -qx 'MimeType=x-scheme-handler/ombrel;' "$prefix/share/applications/ombrel.desktop" ||
  { echo "the desktop entry does not register the ombrel: scheme" >&2; exit 1; }
grep -qx "Exec=$prefix/$app/ombrel %u" "$prefix/share/applications/ombrel.desktop" ||
  { echo "the desktop entry does not start the installed program with the link" >&2; exit 1; }
# The program's folder is its own (an update replaces it whole); bin only links into it.
owned=$(ls -A "$prefix/$app" | tr '\n' ' ')
[ "$owned" = "ombrel ombrel-updater ombrel-updater.sig ombrel.sig " ] ||
  { echo "the program's folder holds more than the program: $owned" >&2; exit 1; }
for p in ombrel ombrel-updater; do
  [ "$(readlink "$prefix/bin/$p")" = "../$app/$p" ] || { echo "bin/$p is not a link to $app/$p" >&2; exit 1; }
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/ombrel.desktop"
fi

# Signed as installed (after stripping): each signature is over the installed bytes.
if [ -f "$build/release-signing/ca.pem" ]; then
  for p in ombrel ombrel-updater; do
    openssl cms -verify -binary -inform DER -in "$prefix/$app/$p.sig" -content "$prefix/$app/$p" \
      -CAfile "$build/release-signing/ca.pem" -purpose any -out /dev/null 2>/dev/null ||
      { echo "the installed $p does not match its signature" >&2; exit 1; }
  done
fi

# Installed stripped: the build's debug information stays in the build tree.
for f in $app/ombrel lib/ombrel/libvJoyInterface.so; do
  sections=$(readelf -S "$prefix/$f")
  if grep -q '\.debug_info' <<<"$sections"; then echo "not stripped: $f" >&2; exit 1; fi
done
# Any build of the program can be installed: the library it loads is built with it.
if [ -f "$build/build.ninja" ]; then
  inputs=$(ninja -C "$build" -t inputs bin/ombrel)
  grep -q 'libvJoyInterface\.so$' <<<"$inputs" ||
    { echo "building ombrel does not build the vJoy interface library" >&2; exit 1; }
fi

# The run path points into the prefix, never back at the build tree.
runpath=$(readelf -d "$prefix/$app/ombrel" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN/../../lib/ombrel' ] || { echo "run path: $runpath" >&2; exit 1; }
libraries=$(ldd "$prefix/$app/ombrel")
if grep -q 'not found' <<<"$libraries"; then
  grep 'not found' <<<"$libraries" >&2
  exit 1
fi
libraries=$(ldd "$prefix/lib/ombrel/libsherpa-onnx-c-api.so")
grep -qF "$prefix/lib/ombrel/libonnxruntime.so" <<<"$libraries" ||
  { echo "the speech runtime does not find its own ONNX runtime" >&2; exit 1; }

out=$("$prefix/bin/ombrel" --version)
case "$out" in
  "Ombrel "*) ;;
  *) echo "unexpected version output: $out" >&2; exit 1 ;;
esac

# The updater is installed beside the application, stripped, and answers for its build.
sections=$(readelf -S "$prefix/$app/ombrel-updater")
if grep -q '\.debug_info' <<<"$sections"; then
  echo "not stripped: $app/ombrel-updater" >&2; exit 1
fi
updater_out=$("$prefix/bin/ombrel-updater" --version)
[ "$updater_out" = "Ombrel Updater ${out#Ombrel }" ] ||
  { echo "unexpected updater version output: $updater_out" >&2; exit 1; }
echo "installed and ran: $out; $updater_out"
