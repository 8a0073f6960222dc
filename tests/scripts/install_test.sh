#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks it is a desktop program that runs there:
# the files are in place, everything the program ships (its speech runtime, the vJoy stand-in,
# the shipped models) lies in the one folder an update replaces, every library the program needs
# resolves inside that folder or the system, the desktop entry registers the "ombrel:" scheme, the programs are stripped, the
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
         $app/libsherpa-onnx-c-api.so $app/libonnxruntime.so $app/libvJoyInterface.so \
         $app/models/vad/silero_vad.onnx share/applications/ombrel.desktop \
         share/icons/hicolor/scalable/apps/ombrel.svg; do
  [ -e "$prefix/$f" ] || { echo "missing: $f" >&2; exit 1; }
done
grep -qx 'MimeType=x-scheme-handler/ombrel;' "$prefix/share/applications/ombrel.desktop" ||
  { echo "the desktop entry does not register the ombrel: scheme" >&2; exit 1; }
grep -qx "Exec=$prefix/$app/ombrel %u" "$prefix/share/applications/ombrel.desktop" ||
  { echo "the desktop entry does not start the installed program with the link" >&2; exit 1; }
# The program's folder is its own (an update replaces it whole) and holds all it ships; bin only
# links into it, and nothing else of the program lies outside it but the desktop entry and icon.
owned=$(cd "$prefix/$app" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$owned" = "./libonnxruntime.so ./libsherpa-onnx-c-api.so ./libvJoyInterface.so ./models ./models/vad ./models/vad/silero_vad.onnx ./ombrel ./ombrel-updater ./ombrel-updater.sig ./ombrel.sig ./piper ./piper/piper " ] ||
  { echo "the program's folder does not hold exactly what the program ships: $owned" >&2; exit 1; }
outside=$(cd "$prefix" && find . -type f ! -path "./$app/*" | LC_ALL=C sort | tr '\n' ' ')
[ "$outside" = "./libexec/ombrel-installer ./share/applications/ombrel.desktop ./share/icons/hicolor/scalable/apps/ombrel.svg ./share/polkit-1/actions/com.halvorn.ombrel.install-update.policy " ] ||
  { echo "installed outside the program's folder: $outside" >&2; exit 1; }
for p in ombrel ombrel-updater; do
  [ "$(readlink "$prefix/bin/$p")" = "../$app/$p" ] || { echo "bin/$p is not a link to $app/$p" >&2; exit 1; }
done
# The program the elevation prompt names, and the polkit action for that path. Any local user
# can have an administrator authorise that program, with any descriptors and input: it starts
# nothing that is not a signed installer.
gate="$prefix/libexec/ombrel-installer"
[ -f "$gate" ] && [ ! -L "$gate" ] || { echo "libexec/ombrel-installer is not a program of its own" >&2; exit 1; }
ran="$prefix/gate-ran"
for how in bundle arguments; do
  rc=0
  if [ $how = bundle ]; then
    out=$(printf 'ombrel-installer-bundle 1 0\ntouch %s\n' "$ran" | "$gate" 3</bin/sh 2>&1) || rc=$?
  else
    out=$("$gate" -c "touch '$ran'" 3</bin/sh </dev/null 2>&1) || rc=$?
  fi
  [ $rc -ne 0 ] && [ ! -e "$ran" ] || { echo "libexec/ombrel-installer started another program ($how)" >&2; exit 1; }
  [[ "$out" == *"Ombrel Installer refused"* || "$out" == usage:* ]] ||
    { echo "libexec/ombrel-installer refused without saying why ($how): $out" >&2; exit 1; }
done
policy=$(cat "$prefix/share/polkit-1/actions/com.halvorn.ombrel.install-update.policy")
[[ "$policy" == *"<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/libexec/ombrel-installer</annotate>"* ]] ||
  { echo "the polkit action does not name the installed link" >&2; exit 1; }
if command -v xmllint >/dev/null; then xmllint --noout "$prefix/share/polkit-1/actions/com.halvorn.ombrel.install-update.policy"; fi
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
for f in $app/ombrel $app/libvJoyInterface.so; do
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
[ "$runpath" = '$ORIGIN' ] || { echo "run path: $runpath" >&2; exit 1; }
libraries=$(ldd "$prefix/$app/ombrel")
if grep -q 'not found' <<<"$libraries"; then
  grep 'not found' <<<"$libraries" >&2
  exit 1
fi
grep -qF "libsherpa-onnx-c-api.so => $prefix/$app/libsherpa-onnx-c-api.so" <<<"$libraries" ||
  { echo "the program does not load the speech runtime of its own folder" >&2; exit 1; }
libraries=$(ldd "$prefix/$app/libsherpa-onnx-c-api.so")
grep -qF "$prefix/$app/libonnxruntime.so" <<<"$libraries" ||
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
