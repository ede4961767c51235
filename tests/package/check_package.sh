#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it the way a user's
# machine would meet it: the desktop entry, the AppStream metadata, lintian,
# the installed layout, and the unpacked program started through its
# /usr/bin link on the offscreen platform, converting its samples with both
# methods and with no fonts but those of its dependencies.
#
#   check_package.sh BUILD_FOLDER WINDOW_PROBE [sanitize]
#
# Exits 77 (skipped) for a sanitizer build: its programs need the sanitizer
# run-time and are no programs to ship.
set -euo pipefail

if [ "${3:-}" = sanitize ]; then
  echo "skipped: a package of sanitizer-built programs is no package to ship; the plain build checks it"
  exit 77
fi
build=$(realpath "$1")
probe=$(realpath "$2")
# Under the C locale (a minimal Debian has no other) cpack cannot name the files
# of a build folder whose path holds letters outside ASCII ("Can't lstat").
if [ "$(locale charmap 2>/dev/null)" = ANSI_X3.4-1968 ]; then
  export LC_ALL=C.UTF-8
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the package"; }
debs=("$work"/out/jopalite_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one jopalite_*.deb, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -I "$deb"
echo "size: $(stat -c %s "$deb") bytes"

root="$work/root"
dpkg-deb -x "$deb" "$root"
program_dir="$root/usr/lib/jopalite"
id=$(basename "$root"/usr/share/applications/*.desktop .desktop)

echo "== layout"
# Only what the desktop and man(1) look for lies outside the program folder.
unexpected=$(cd "$root" && find . ! -type d | sed 's|^\./|/|' | grep -v \
  -e '^/usr/lib/jopalite/' \
  -e "^/usr/share/applications/$id\.desktop\$" \
  -e "^/usr/share/metainfo/$id\.metainfo\.xml\$" \
  -e "^/usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/$id\.png\$" \
  -e "^/usr/share/icons/hicolor/scalable/apps/$id\.svg\$" \
  -e '^/usr/share/man/man1/jopalite\(-convert\)\?\.1\.gz$' \
  -e '^/usr/share/doc/jopalite/\(copyright\|changelog\.gz\)$' \
  -e '^/usr/bin/jopalite\(-convert\)\?$' || true)
[ -z "$unexpected" ] || fail "files outside the program folder: $unexpected"
for file in jopalite jopalite-il-worker jopalite-automation-server jopalite-convert; do
  [ -x "$program_dir/$file" ] || fail "$file missing from the program folder"
done
for file in automation-servers HAND-M.CUR drag.ico; do
  [ -f "$program_dir/$file" ] || fail "$file missing from the program folder"
done
ls "$program_dir"/Samples/*.psd >/dev/null || fail "no samples in the program folder"
for link in jopalite jopalite-convert; do
  [ "$(readlink "$root/usr/bin/$link")" = "../lib/jopalite/$link" ] ||
    fail "/usr/bin/$link is not a relative link into the program folder"
done
for size in 16 32 48 64 128 256; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "no ${size}x${size} icon"
done
grep -qx "Exec=jopalite" "$root/usr/share/applications/$id.desktop" || fail "Exec takes arguments"
! grep -q '^MimeType=' "$root/usr/share/applications/$id.desktop" || fail "the entry declares MIME types"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the metadata names another desktop entry"
grep -qF "$id" "$program_dir/jopalite" || fail "the program does not name its desktop entry $id"

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$id.desktop"

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$id.metainfo.xml"

echo "== lintian"
lintian_args=(--fail-on error --display-info)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" | tee "$work/lintian.log" || fail "lintian found errors"

echo "== jopalite-convert from another folder"
(cd / && "$root/usr/bin/jopalite-convert" --help) >"$work/help.txt" || fail "jopalite-convert --help failed"
grep -q "jopalite-convert" "$work/help.txt" || fail "jopalite-convert --help printed no usage"
# Through its link it finds its worker, the automation server, beside itself.
(cd / && "$root/usr/bin/jopalite-convert" --quiet "$program_dir/Samples" -o "$work/convert") ||
  fail "jopalite-convert did not convert the samples"
[ "$(ls "$work/convert"/*.jpg | wc -l)" -eq "$(ls "$program_dir"/Samples/*.psd | wc -l)" ] ||
  fail "jopalite-convert left samples unconverted"

echo "== the unpacked program through its /usr/bin link, with the package's fonts alone"
home="$work/home"
output="$work/jpegs"
mkdir -p "$home" "$output"
# Fontconfig sees only the fonts of the font packages the package depends on, as
# on a machine where nothing else brought any.
font_packages=$(dpkg-deb -f "$deb" Depends | sed 's/[,|]/\n/g' | awk '{ print $1 }' | grep '^fonts-' || true)
[ -n "$font_packages" ] || fail "the package depends on no font"
{
  echo '<?xml version="1.0"?>'
  echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
  echo '<fontconfig>'
  for package in $font_packages; do
    files=$(dpkg -L "$package" 2>/dev/null) || fail "$package, a dependency of the package, is not installed here"
    dirs=$(grep -E '\.(ttf|otf|pfb)$' <<<"$files" | sed 's|/[^/]*$||' | sort -u) || fail "$package holds no fonts"
    sed 's|.*|  <dir>&</dir>|' <<<"$dirs"
  done
  echo '  <include ignore_missing="yes">/etc/fonts/conf.d</include>'
  echo '  <cachedir prefix="xdg">fontconfig</cachedir>'
  echo '</fontconfig>'
} >"$work/fonts.conf"
echo "fonts of: ${font_packages//$'\n'/ }; sans-serif is $(FONTCONFIG_FILE="$work/fonts.conf" XDG_CACHE_HOME="$home/cache" fc-match sans-serif)"
# The dynamic loader splits LD_PRELOAD at spaces, with no way to escape them, so
# the probe is named bare and found through LD_LIBRARY_PATH, which keeps them.
status=0
(cd / && env QT_QPA_PLATFORM=offscreen HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" FONTCONFIG_FILE="$work/fonts.conf" \
  LD_PRELOAD="$(basename "$probe")" LD_LIBRARY_PATH="$(dirname "$probe")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  JOPALITE_PROBE_OUTPUT="$output" \
  timeout 180 "$root/usr/bin/jopalite") >"$work/probe.log" 2>&1 || status=$?
cat "$work/probe.log"
[ $status -eq 0 ] || fail "the program ended with status $status"
grep -q '^probe: found window "Jopalite"' "$work/probe.log" || fail "no window showed"

# The samples are the ones of the unpacked program folder, found through the link.
samples=$(cd "$program_dir/Samples" && ls)
rows=$(grep -c "^probe: row $program_dir/Samples/" "$work/probe.log" || true)
[ "$rows" -eq $((2 * $(echo "$samples" | wc -l))) ] ||
  fail "the sample button did not add the program folder's samples for both methods"
# The only messages are the question about opening the samples folder and
# one "Done." per method: no error report, no "not installed".
messages=$(grep '^probe: message ' "$work/probe.log" | sed 's/^probe: message //' | sed 's/"Would you like this software to open the folder.*/question/' | sort | uniq -c | tr -s ' ')
[ "$messages" = "$(printf ' 2 "Done."\n 2 question')" ] || fail "unexpected messages: $messages"
# Message boxes take the application's default font, which fontconfig resolves
# to a monospaced one when the fonts it prefers are missing.
grep -q '^probe: dialog font ' "$work/probe.log" || fail "no message box reported its font"
! grep '^probe: dialog font .* fixed-pitch$' "$work/probe.log" || fail "message boxes come out in a monospaced font"
for method in image-library automation; do
  while IFS= read -r sample; do
    jpeg="$output/$method/${sample%.*}.jpg"
    [ -s "$jpeg" ] || fail "$method: $sample was not converted"
    [ "$(head -c 3 "$jpeg" | od -An -tx1 | tr -d ' ')" = ffd8ff ] || fail "$method: $jpeg is no JPEG"
  done <<<"$samples"
done
echo "package checked: $deb"
