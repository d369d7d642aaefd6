#!/usr/bin/env bash
# The main job: builds the vok tool and the Windows module, packs a small
# installer payload with a setup script, turns it into a self-extractor and
# runs that under Wine in silent mode, then shows what it extracted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh

echo "== building the vok tool (Linux) and the module (Windows)"
cmake --preset native >/dev/null && cmake --build --preset native -j"$jobs" --target vok >/dev/null
cmake --preset win32 >/dev/null && cmake --build --preset win32 -j"$jobs" --target voksfx >/dev/null
vok=$root/build/native/vok
module=$root/build/win32/src/app/voksfx.exe
ls -l "$module"

demo=$root/build/demo
rm -rf "$demo" && mkdir -p "$demo/payload/docs"
printf 'Hello from the voksfx demo.\r\n' > "$demo/payload/readme.txt"
printf 'Second file, in a folder.\r\n' > "$demo/payload/docs/notes.txt"
cp README.md "$demo/payload/docs/manual.txt"
head -c 200000 /dev/urandom > "$demo/payload/data.bin"
cat > "$demo/script.txt" <<'SCRIPT'
; The setup script runs when the self-extractor starts.
Title=voksfx demo
Path=C:\VokDemo
Overwrite=1
Silent=1
Text
{
<b>voksfx demo</b> - extracts four files.
}
SCRIPT

echo "== vok create (best level, solid) / list / test"
# The texts shrink; the random data.bin goes on in the solid stream at about
# its own size (vok list shows each entry's packed size and method).
(cd "$demo/payload" && "$vok" create -m5 -s "$demo/demo.vok" --comment "$demo/script.txt" readme.txt docs data.bin)
"$vok" list "$demo/demo.vok"
"$vok" test "$demo/demo.vok"

echo "== vok sfx: module + archive -> demo-setup.exe"
"$vok" sfx "$demo/demo-setup.exe" "$demo/demo.vok" --module "$module"
"$vok" list "$demo/demo-setup.exe" >/dev/null && echo "the self-extractor lists as an archive"

echo "== running demo-setup.exe -s under Wine"
export VOK_WINEPREFIX=$root/build/wineprefix
rm -rf "$VOK_WINEPREFIX/drive_c/VokDemo"
set +e
xvfb-run -a cmake/wine-run.sh "$demo/demo-setup.exe" -s
code=$?
set -e
echo "exit code: $code"
echo "== extracted into C:\\VokDemo, compared with the payload:"
extracted=$(cd "$VOK_WINEPREFIX/drive_c/VokDemo" && find . -type f | sort | xargs sha256sum)
original=$(cd "$demo/payload" && find . -type f | sort | xargs sha256sum)
echo "$extracted"
if [ "$extracted" != "$original" ]; then
  echo "the extracted files differ from the payload"
  exit 1
fi
echo "all files identical"
exit $code
