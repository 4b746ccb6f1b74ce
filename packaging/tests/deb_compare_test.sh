#!/usr/bin/env bash
# scripts/deb-compare on small packages built with dpkg-deb: packages that differ only where
# cpack and debhelper legitimately differ (order and implied relations, debhelper's empty script
# sections, blank lines, comment lines in triggers) are alike; each difference a user or dpkg
# would see fails the comparison and names the package.
#   deb_compare_test.sh <source dir>
set -euo pipefail
compare=$1/scripts/deb-compare
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tree <dir> <variant>: one package, the variant's change applied.
tree() {
  local dir=$1 variant=$2
  local depends="libx1 (= 1.0), libc6 (>= 2.34), libx1 (>= 1.0)"
  local description="Example\n an example package."
  local postinst='#!/bin/sh\nset -e\nif [ "$1" = configure ]; then\n    true\nfi\nexit 0\n'
  mkdir -p "$dir/DEBIAN" "$dir/usr/share/doc/example" "$dir/usr/bin"
  printf 'text\n' >"$dir/usr/share/doc/example/notes"
  printf '#!/bin/sh\necho tool\n' >"$dir/usr/bin/tool"
  chmod 755 "$dir/usr/bin/tool"
  printf 'activate-noawait ldconfig\n' >"$dir/DEBIAN/triggers"
  case $variant in
    same)  # what debhelper writes where cpack writes the above
      depends="libc6 (>= 2.34), libx1 (= 1.0)"
      postinst='#!/bin/sh\nset -e\nif [ "$1" = configure ]; then\n    true\nfi\n\n# Automatically added by dh_example/1\n# End automatically added section\n\nexit 0\n'
      printf '# Triggers added by dh_makeshlibs/13\nactivate-noawait ldconfig\n' >"$dir/DEBIAN/triggers" ;;
    depends) depends="libx1 (= 1.0), libc6 (>= 2.35)" ;;
    description) description="Example\n another package." ;;
    script) postinst='#!/bin/sh\nset -e\nchmod 4755 /usr/bin/tool\nexit 0\n' ;;
    no-script) postinst= ;;
    mode) chmod 700 "$dir/usr/bin/tool" ;;
    content) printf 'other text\n' >"$dir/usr/share/doc/example/notes" ;;
    extra-file) printf 'x\n' >"$dir/usr/share/doc/example/extra" ;;
    link) ln -s notes "$dir/usr/share/doc/example/README" ;;
    triggers) printf 'activate-noawait other\n' >"$dir/DEBIAN/triggers" ;;
  esac
  printf "Package: example\nVersion: 1.0\nArchitecture: all\nMaintainer: M <m@example.org>\nDepends: %s\nDescription: $description\n" \
    "$depends" >"$dir/DEBIAN/control"
  if [ -n "$postinst" ]; then
    printf "$postinst" >"$dir/DEBIAN/postinst"
    chmod 755 "$dir/DEBIAN/postinst"
  fi
}
build() {
  local out=$1 variant=$2
  mkdir -p "$out"
  rm -rf "$work/tree"
  tree "$work/tree" "$variant"
  dpkg-deb --root-owner-group --build "$work/tree" "$out/example_1.0_all.deb" >/dev/null
}

build "$work/a" base
build "$work/b" same
"$compare" "$work/a" "$work/b" >"$work/out" 2>&1 || { cat "$work/out"; echo "FAIL: alike packages differ"; exit 1; }
grep -q "1 packages alike" "$work/out" || { cat "$work/out"; echo "FAIL: no verdict"; exit 1; }
echo "ok: alike"

failed=0
for variant in depends description script no-script mode content extra-file link triggers; do
  rm -rf "$work/b"
  build "$work/b" "$variant"
  if "$compare" "$work/a" "$work/b" >"$work/out" 2>&1; then
    cat "$work/out"
    echo "FAIL: $variant: not noticed"
    failed=1
  elif ! grep -q '^deb-compare: example_1.0_all.deb: ' "$work/out"; then
    cat "$work/out"
    echo "FAIL: $variant: the package is not named"
    failed=1
  else
    echo "ok: $variant: $(grep '^deb-compare: ' "$work/out" | head -1)"
  fi
done

# A package missing from one side.
rm -rf "$work/b" && mkdir "$work/b"
build "$work/b" same
mv "$work/b/example_1.0_all.deb" "$work/b/other_1.0_all.deb"
if "$compare" "$work/a" "$work/b" >"$work/out" 2>&1; then
  cat "$work/out"
  echo "FAIL: a missing package is not noticed"
  failed=1
else
  echo "ok: missing package: $(grep '^deb-compare: ' "$work/out" | head -1)"
fi
exit "$failed"
