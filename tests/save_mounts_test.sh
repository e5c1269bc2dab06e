#!/usr/bin/env bash
# SaveImage where only a mount or another user shows the case, through the
# host program:
#   - over a file on a read-only file system: the system's reason is told
#     and the file is untouched;
#   - a folder that refuses a new file while its file may be written: the
#     file is written in place (the same file, the link to it kept).
# Each part is skipped (exit 77 when both are) where this machine cannot
# make the mount or run as another user.
# Usage: save_mounts_test.sh PIXOLANTRA-HOST
set -uo pipefail
host=$1
work=$(mktemp -d)
chmod 755 "$work"
trap 'umount "$work/ro" 2>/dev/null; rm -rf "$work"' EXIT
export PIXOLANTRA_REGISTRY=$work/registry
failures=0 ran=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

{ # a 1 x 1 24-bit BMP
  printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04'
  head -c 19 /dev/zero
  printf '\x10\x20\x30\0'
} >"$work/source.bmp"
chmod 644 "$work/source.bmp"

# ---- a read-only file system ----
mkdir "$work/ro"
if unshare -m true 2>/dev/null; then as=(unshare -m); elif unshare -rm true 2>/dev/null; then as=(unshare -rm); else as=(); fi
if [ ${#as[@]} -gt 0 ]; then
  # Each failing save is the last statement of its run.
  out=$("${as[@]}" bash -c '
    set -e
    mount -t tmpfs -o size=1m pixolantra-test "$1/ro"
    printf old >"$1/ro/target.bmp"
    mount -o remount,ro "$1/ro"
    for name in target new; do
      "$2" "GetImage(\"$1/source.bmp\")" "SaveImage(\"$1/ro/$name.bmp\", 0, 0, False)" 2>&1 || true
    done
    echo "contents: $(cat "$1/ro/target.bmp")"
    ls -A "$1/ro" | tr "\n" " "
  ' _ "$work" "$host" 2>&1) || true
  case "$out" in
    *"mount:"*) echo "skipped: cannot mount here ($out)" ;;
    *)
      ran=$((ran + 1))
      case "$out" in *"Cannot create file \"$work/ro/target.bmp\". Read-only file system"*) ;; *) fail "over a file: $out" ;; esac
      case "$out" in *"Cannot create file \"$work/ro/new.bmp\". Read-only file system"*) ;; *) fail "a new file: $out" ;; esac
      case "$out" in *"contents: old"*) ;; *) fail "the file changed: $out" ;; esac
      case "$out" in *"Permission denied"*) fail "the wrong reason: $out" ;; esac
      echo "read-only file system: $out"
      ;;
  esac
else
  echo "skipped: no mount namespace here"
fi

# ---- a folder that refuses a new file, its file writable ----
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
   setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$host" 2>/dev/null; then
  ran=$((ran + 1))
  mkdir "$work/closed"
  printf old >"$work/closed/target.bmp"
  chmod 666 "$work/closed/target.bmp"
  ln -s target.bmp "$work/closed/link.bmp"
  chmod 755 "$work/closed"
  mkdir "$work/registry-folder" && chmod 777 "$work/registry-folder"
  export PIXOLANTRA_REGISTRY=$work/registry-folder/classes
  inode=$(stat -c %i "$work/closed/target.bmp")
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$host" "GetImage(\"$work/source.bmp\")" \
        "SaveImage(\"$work/closed/link.bmp\", 0, 0, False)" ImageSize 2>&1) || fail "host: $out"
  [ "$(stat -c %i "$work/closed/target.bmp")" = "$inode" ] || fail "the file was replaced, not written in place"
  cmp -s "$work/source.bmp" "$work/closed/target.bmp" || fail "the file does not hold the saved picture: $(od -c "$work/closed/target.bmp" | head -2)"
  [ -L "$work/closed/link.bmp" ] || fail "the link is gone"
  [ "$(ls -A "$work/closed" | wc -l)" = 2 ] || fail "left in the folder: $(ls -A "$work/closed")"
  echo "in place: $out"
else
  echo "skipped: cannot run as another user here"
fi

[ "$failures" = 0 ] || exit 1
[ "$ran" -gt 0 ] || exit 77
echo "passed"
