#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build, its contents and dependencies,
# then unpacked into a temporary folder and run from there, with a clean environment: the tools, their
# man pages, the desktop entry and icon, and the window started through its launcher and closed by a
# signal once it waits for events.
#
# Usage: PackageTest.sh CPACK CPACK_CONFIG PROGRAM_FOLDER TOOL...
# (the window's folder relative to the prefix, e.g. lib/kelvorn; the tools installed on the path)
set -euo pipefail
cpack=$1
config=$2
programFolder=usr/$3
shift 3
tools=("$@")

work=$(mktemp -d)
window=
cleanup() {
  [[ -n $window ]] && kill -KILL "$window" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

die() {
  echo "FAILED: $*" >&2
  exit 1
}

"$cpack" --config "$config" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  die "cpack failed: $(cat -- "$work/cpack.log")"
debs=("$work"/package/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "cpack made ${#debs[@]} packages: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "ok: cpack made $(basename -- "$deb")"

# Exactly these files, with these modes: nothing from the build folder, the tests or the headers.
expected=(
  "-rwxr-xr-x ./usr/bin/kelvorn"
  "-rwxr-xr-x ./$programFolder/kelvorn"
  "-rw-r--r-- ./$programFolder/libtavro.so"
  "-rw-r--r-- ./$programFolder/TRAIN.TXT"
  "-rw-r--r-- ./usr/share/applications/kelvorn.desktop"
  "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kelvorn.png"
  "-rw-r--r-- ./usr/share/man/man1/kelvorn.1.gz"
)
for tool in "${tools[@]}"; do
  expected+=("-rwxr-xr-x ./usr/bin/$tool" "-rw-r--r-- ./usr/share/man/man1/$tool.1.gz")
done
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $contents == "$wanted" ]] || die "the package holds
$contents
expected
$wanted"
echo "ok: the package holds the expected files"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6; do
  [[ $depends == *"$library "* ]] || die "Depends does not name $library: $depends"
done
[[ $depends != *tavro* ]] || die "Depends names the package's own library: $depends"
echo "ok: Depends: $depends"

root="$work/unpacked root"
dpkg-deb -x "$deb" "$root"

# The tools find libtavro.so through a run path relative to themselves and through nothing else.
for tool in "${tools[@]}"; do
  runpath=$(readelf -d "$root/usr/bin/$tool" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  [[ $runpath == "\$ORIGIN/../${programFolder#usr/}" ]] || die "$tool has the run path '$runpath'"
done
runpath=$(readelf -d "$root/$programFolder/kelvorn" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
[[ $runpath == "\$ORIGIN" ]] || die "the window has the run path '$runpath'"

clean=(env -i PATH=/usr/bin:/bin HOME="$work/home" LC_ALL=C.UTF-8)
for tool in "${tools[@]}"; do
  output=$("${clean[@]}" "$root/usr/bin/$tool" --version 2>&1) || die "$tool --version: $output"
  [[ $output == "$tool ${version%-*}" ]] || die "$tool --version printed '$output'"
done
status=0
"${clean[@]}" "$root/usr/bin/kelvorn-search" --seed 1 --generations 2 --quiet --json - \
  "$root/$programFolder/TRAIN.TXT" >"$work/result.json" 2>"$work/search.err" || status=$?
[[ $status -le 1 ]] || die "the search on the sample data ended with status $status: $(cat -- "$work/search.err")"
grep -Eq '"rows": ?150' "$work/result.json" || die "the search's result: $(cat -- "$work/result.json")"
grep -Eq '"generations": ?2' "$work/result.json" || die "the search's result: $(cat -- "$work/result.json")"
echo "ok: the unpacked tools run"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  text=$(MANWIDTH=100 man --warnings -l "$page" 2>"$work/man.err") || die "man $page failed"
  [[ ! -s $work/man.err ]] || die "man warns on $(basename -- "$page"): $(cat -- "$work/man.err")"
  zgrep -q "^\.I /$programFolder/" "$page" && ! zgrep -q "{program-folder}" "$page" ||
    die "$(basename -- "$page") does not name the installed folder /$programFolder"
  [[ $text == *"~/.local/share/kelvorn"* ]] || die "$(basename -- "$page") does not name the user's folder"
done
echo "ok: the man pages"

desktop=$root/usr/share/applications/kelvorn.desktop
desktop-file-validate "$desktop" || die "desktop-file-validate rejects the desktop entry"
grep -qx 'Exec=kelvorn' "$desktop" && grep -qx 'Icon=kelvorn' "$desktop" ||
  die "the desktop entry does not start the launcher with the icon: $(cat -- "$desktop")"
# A PNG signature, then the header chunk with a width and height of 48.
header=$(od -An -tx1 -N24 -- "$root/usr/share/icons/hicolor/48x48/apps/kelvorn.png" | tr -d ' \n')
[[ $header == 89504e470d0a1a0a0000000d494844520000003000000030 ]] ||
  die "the icon is not a 48 x 48 PNG: $header"
echo "ok: the desktop entry and the icon"

# The window through its launcher, offscreen. It is up once it runs from the user's copy with the
# copy's library and Qt's platform plugin loaded and its main thread waits in the event loop's poll.
mkdir -p -- "$work/home" "$work/runtime"
chmod 700 -- "$work/runtime"
"${clean[@]}" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
  "$root/usr/bin/kelvorn" >"$work/window.log" 2>&1 &
window=$!
copy=$work/home/.local/share/kelvorn
up() {
  [[ $(readlink "/proc/$window/exe" 2>/dev/null) == "$copy/kelvorn" ]] || return 1
  local maps
  maps=$(cat "/proc/$window/maps" 2>/dev/null) || return 1
  [[ $maps == *" $copy/libtavro.so"* && $maps == *libqoffscreen.so* ]] || return 1
  [[ $(cat "/proc/$window/wchan" 2>/dev/null) == *poll* ]]
}
# A guard against a hang, not a wait: the loop ends as soon as the window is up.
deadline=$((SECONDS + 60))
until up; do
  kill -0 "$window" 2>/dev/null || { wait "$window" || true; die "the window ended before it was up: $(cat -- "$work/window.log")"; }
  ((SECONDS < deadline)) || die "the window was not up after 60 s: $(cat -- "$work/window.log")"
  sleep 0.05
done
kill -TERM "$window"
status=0
wait "$window" || status=$?
window=
[[ $status -eq 143 ]] || die "the window ended with status $status on SIGTERM: $(cat -- "$work/window.log")"
for name in kelvorn libtavro.so TRAIN.TXT; do
  cmp -s -- "$root/$programFolder/$name" "$copy/$name" || die "the user's copy of $name differs"
done
echo "ok: the window ran from $copy and closed on SIGTERM"
