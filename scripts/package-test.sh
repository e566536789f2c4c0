#!/usr/bin/env bash
# Checks the Debian package as a distribution would: builds it with scripts/package.sh in a
# temporary folder build/package-test.* (or FOLDER, kept) and fails unless
#   - lintian reports nothing (no error, no warning; its notes are shown),
#   - the metainfo passes `appstreamcli validate --no-net` and the desktop entry
#     desktop-file-validate,
#   - the package holds the copyright file, its changelog and the shell completion, and each
#     completion script reads in its shell.
# Usage: scripts/package-test.sh [FOLDER]
# It needs a release build of everything (ccache makes a second run quick), so it is not part
# of scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  folder=$1
else
  # Beside build/package, so that the compiler sees the same relative paths and ccache serves it.
  mkdir -p "$top/build"
  folder=$(mktemp -d "$top/build/package-test.XXXXXX")
  trap 'rm -rf "$folder"' EXIT
fi
deb=$("$top/scripts/package.sh" "$folder" | tail -n 1)
failed=0
fail() { echo "package-test: $*" >&2; failed=1; }

report=$(lintian --info --pedantic "$deb")
[ -z "$report" ] || echo "$report"
if grep -q '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in usr/share/doc/zentova/copyright usr/share/doc/zentova/changelog.gz \
  usr/share/bash-completion/completions/zentova-cli usr/share/zsh/vendor-completions/_zentova-cli \
  usr/share/fish/vendor_completions.d/zentova-cli.fish usr/share/applications/zentova.desktop \
  usr/share/metainfo/invalid.vantrel.zentova.metainfo.xml; do
  grep -qx "./$path" <<<"$contents" || fail "the package has no /$path"
done

root=$folder/unpacked
rm -rf "$root"
dpkg-deb --extract "$deb" "$root"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "the metainfo is not valid"
desktop-file-validate "$root/usr/share/applications/zentova.desktop" || fail "the desktop entry is not valid"
bash -n "$root/usr/share/bash-completion/completions/zentova-cli" || fail "bash cannot read its completion"
zsh -n "$root/usr/share/zsh/vendor-completions/_zentova-cli" || fail "zsh cannot read its completion"
fish --no-execute "$root/usr/share/fish/vendor_completions.d/zentova-cli.fish" || fail "fish cannot read its completion"

if [ $failed -ne 0 ]; then exit 1; fi
echo "package-test: $(basename "$deb") passes lintian, appstreamcli and desktop-file-validate"
