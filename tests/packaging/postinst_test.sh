#!/bin/sh
# The package's postinst, run as root the way dpkg runs it, against the attacks a member of
# the group tarvolin can plant in the settings folder: a link in place of the store (then a
# reinstall), a link in place of SQLite's journal before the store exists, and checks of
# the modes a new installation gets.
#
#   postinst_test.sh POSTINST BIN_DIR [SYSUSERS]
#
# POSTINST is debian/tarvolin.postinst of the tree, or the one debhelper completed and dpkg
# installed (/var/lib/dpkg/info/tarvolin.postinst: debian/tests/install-call-upgrade-purge
# runs it so); SYSUSERS is the user's sysusers.d file (default: tarvolin.sysusers beside
# POSTINST).
#
# Each case runs in a mount namespace of its own where /etc, /var/lib and /run/systemd are
# private copies (an overlay on a scratch tmpfs): the script runs unchanged, and users,
# groups and files it makes never reach the machine. Exit 77 (skipped) without root or
# mount namespaces.
set -eu

postinst=$(realpath "$1")
bin=$(realpath "$2")
sysusers=$(realpath "${3:-$(dirname "$postinst")/tarvolin.sysusers}")
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the maintainer scripts run as root"
  exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no mount namespace for a private /etc"
  exit 77
fi

failures=0

# in_private_root CASE_SCRIPT: runs the shell text with /etc, /var/lib, /usr/lib/sysusers.d
# (holding the package's tarvolin.conf) and /run/systemd private, tarvolinctl of this build
# first on PATH, $POSTINST named.
in_private_root() {
  scratch=$(mktemp -d)
  status=0
  unshare --mount --propagation private env POSTINST="$postinst" PATH="$bin:$PATH" \
    SCRATCH="$scratch" SYSUSERS="$sysusers" sh -eu -c '
    mount -t tmpfs tarvolin-test "$SCRATCH"
    mkdir -p /usr/lib/sysusers.d
    for dir in /etc /var/lib /usr/lib/sysusers.d; do
      name=$(echo "$dir" | tr / _)
      mkdir "$SCRATCH/up$name" "$SCRATCH/work$name"
      mount -t overlay overlay -o "lowerdir=$dir,upperdir=$SCRATCH/up$name,workdir=$SCRATCH/work$name" "$dir"
    done
    cp "$SYSUSERS" /usr/lib/sysusers.d/tarvolin.conf
    # Not the machine'"'"'s service manager.
    if [ -d /run/systemd ]; then mount -t tmpfs tarvolin-test /run/systemd; fi
    # as_member COMMAND...: runs it as mallory, a member of the group tarvolin.
    as_member() { setpriv --reuid=mallory --regid=mallory --init-groups -- "$@"; }
    # mode_of PATH: owner:group octal-mode type, without following a link.
    mode_of() { stat -c "%U:%G %a %F" "$1"; }
    # expect WHAT ACTUAL WANTED
    expect() {
      if [ "$2" = "$3" ]; then echo "  ok: $1 ($2)"; else echo "  FAIL: $1: $2, expected $3"; exit 1; fi
    }
    # install_package [OLD_VERSION]: configure as dpkg does on an installation or an upgrade.
    install_package() { sh "$POSTINST" configure "${1:-}"; }
    secret() {
      printf "root only\n" >/etc/tarvolin-secret
      chmod 0600 /etc/tarvolin-secret
    }
    '"$1" || status=$?
  rm -rf "$scratch"
  return $status
}

run_case() {
  echo "== $1"
  if in_private_root "$2"; then echo "PASS $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

run_case "a new installation makes a store the group may use and nobody else may read" '
  install_package
  expect "settings folder" "$(mode_of /etc/tarvolin)" "root:tarvolin 2770 directory"
  expect "store" "$(mode_of /etc/tarvolin/settings.db)" "root:tarvolin 660 regular file"
  expect "no temporary folder left" "$(ls -d /etc/tarvolin.new.* 2>/dev/null | wc -l)" 0
  useradd --no-create-home --groups tarvolin mallory
  as_member tarvolinctl set Web_Port 8466 >/dev/null
  expect "a member changes a setting" "$(as_member tarvolinctl get Web_Port)" 8466
  install_package 1.3-1
  expect "an upgrade keeps it" "$(as_member tarvolinctl get Web_Port)" 8466
'

run_case "a reinstallation leaves a root-only file alone that a member linked in place of the store" '
  install_package
  useradd --no-create-home --groups tarvolin mallory
  secret
  as_member rm /etc/tarvolin/settings.db
  as_member ln -s /etc/tarvolin-secret /etc/tarvolin/settings.db
  install_package 1.3-1
  expect "the linked file" "$(mode_of /etc/tarvolin-secret)" "root:root 600 regular file"
  expect "its text" "$(cat /etc/tarvolin-secret)" "root only"
  expect "the link" "$(mode_of /etc/tarvolin/settings.db)" "mallory:tarvolin 777 symbolic link"
'

run_case "a store made on an upgrade writes nothing through a planted journal link" '
  install_package
  useradd --no-create-home --groups tarvolin mallory
  secret
  as_member rm /etc/tarvolin/settings.db
  as_member ln -s /etc/tarvolin-secret /etc/tarvolin/settings.db-journal
  install_package 1.3-1
  expect "the linked file" "$(mode_of /etc/tarvolin-secret)" "root:root 600 regular file"
  expect "its text" "$(cat /etc/tarvolin-secret)" "root only"
  expect "the new store" "$(mode_of /etc/tarvolin/settings.db)" "root:tarvolin 660 regular file"
'

run_case "a settings folder that is a link is left alone" '
  mkdir -m 0700 /etc/elsewhere
  ln -s /etc/elsewhere /etc/tarvolin
  install_package
  expect "the folder linked to" "$(mode_of /etc/elsewhere)" "root:root 700 directory"
  expect "nothing made in it" "$(ls -A /etc/elsewhere | wc -l)" 0
'

echo "$failures case(s) failed"
[ "$failures" = 0 ]
