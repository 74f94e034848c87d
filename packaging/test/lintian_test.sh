#!/usr/bin/env bash
# Makes the .deb of a build with cpack and holds it to Debian's rules: lintian
# with its errors and warnings failing the test, then what lintian does not
# check on a binary package: the changelog names the package's version, the
# autostart entry is a conffile, no maintainer script calls ldconfig, and every
# stripped binary has its debug symbols in the -dbgsym package.
#
#   packaging/test/lintian_test.sh <build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/say-why.sh"
build=$(cd "${1:?build folder}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
ddeb=$(ls "$work"/pkg/*.ddeb)

# Both packages, without overrides. Info tags are shown, not failed on: those
# of the test build (hardening-no-fortify-functions and hardening-no-bindnow,
# since it is an ASan build without optimisation; binary-has-unneeded-section)
# are the build type's, not the package's.
lintian --fail-on error,warning --display-level '>=info' --tag-display-limit 0 "$deb" "$ddeb" ||
    { echo "lintian found errors or warnings in $(basename "$deb") or $(basename "$ddeb")"; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
doc="$work/tree/usr/share/doc/veltorscanner"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
    { echo "the changelog's latest entry is $changelog_version, the package $version"; exit 1; }

dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./conffiles
grep -qx /etc/xdg/autostart/veltorscanner.desktop "$work/conffiles" ||
    { echo "the autostart entry is no conffile:"; cat "$work/conffiles"; exit 1; }
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '^\./(postinst|postrm|preinst|prerm|triggers)$'; then
    echo "the package runs maintainer scripts or triggers:"
    dpkg-deb --ctrl-tarfile "$deb" | tar -t
    exit 1
fi

# Each ELF file is stripped, and the -dbgsym package holds its symbols under
# its build id.
debug_files=$(dpkg-deb -c "$ddeb" | awk '{print $6}')
elves=0
while IFS= read -r -d '' file; do
    description=$(file -b "$file")
    [[ $description == ELF* ]] || continue
    elves=$((elves + 1))
    name=${file#"$work/tree"}
    [[ $description == *", stripped"* ]] || { echo "$name is not stripped: $description"; exit 1; }
    id=$(readelf -n "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    [[ -n $id ]] || { echo "$name has no build id"; exit 1; }
    grep -qx "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$debug_files" ||
        { echo "$(basename "$ddeb") lacks the symbols of $name (build id $id)"; exit 1; }
done < <(find "$work/tree" -type f -print0)
((elves == 4)) || { echo "expected the program, the DSM, its windows and its helper, found $elves ELF files"; exit 1; }
echo "lintian clean: $(basename "$deb") $version, with $(basename "$ddeb")"
