#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: prints nothing and changes nothing when all are present; else
# apt's own progress shows what it fetches and installs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev libssl-dev uuid-dev libhowardhinnant-date-dev tzdata
  nlohmann-json3-dev libsimdjson-dev
  libcurl4-openssl-dev libglib2.0-dev libgtk-3-dev
  libicu-dev
  librust-url-dev  # for its copy of the URL Standard's test data
  libcpp-httplib-dev
  libboost1.81-dev  # Beast for the Workspaces kernel streams; only this Boost, never 1.74-dev
  # the codec benchmark's reference program, built offline with Debian's cargo
  cargo librust-serde-json-dev librust-serde-dev librust-serde-derive-dev
  zlib1g-dev libjavascriptcoregtk-4.1-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev xvfb xauth procps
  age
  libsecret-1-dev dbus dbus-daemon dbus-bin gnome-keyring
  tar util-linux postgresql-15
  flite pocketsphinx pocketsphinx-en-us
  # knowledge documents: the PDF programs (ocrmypdf brings tesseract and
  # the img2pdf module the tests wrap scans with), DOCX through libzip and expat
  poppler-utils ocrmypdf tesseract-ocr python3-pypdf libzip-dev libexpat1-dev
  # the installed tree's checks: its desktop file, its metainfo, the window's WM_CLASS
  desktop-file-utils appstream libx11-dev
)

# The recorder's `pw-record --raw` needs PipeWire 1.x: bookworm's 0.3.65
# rejects `--raw`, so these come from bookworm-backports of the same archive.
backports=(pipewire pipewire-bin wireplumber libspa-0.2-modules libpipewire-0.3-modules)
backports_list=/etc/apt/sources.list.d/bookworm-backports.sources

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_backports=()
for p in "${backports[@]}"; do
  [[ "$(installed_version "$p")" == *bpo* ]] || missing_backports+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_backports[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_backports[@]} -gt 0 ] && [ ! -e "$backports_list" ]; then
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' 'Components: main' \
    'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $sudo tee "$backports_list" >/dev/null
fi
echo "installing: ${missing[*]} ${missing_backports[*]}"
$sudo apt-get update
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y --no-install-recommends "${missing[@]}"
[ ${#missing_backports[@]} -eq 0 ] ||
  $sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports "${missing_backports[@]}" >/dev/null
