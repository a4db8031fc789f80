#!/usr/bin/env bash
# Packs Debian's PostgreSQL 15 as the runtime archive the local control-plane
# launcher unpacks: the server and the four tools under
# usr/lib/postgresql/15/bin, the server's modules under .../lib (without the
# JIT bitcode), its share directory under usr/share/postgresql/15 (the tools
# find both relative to their own directory) and "bin/<tool>" linking to
# each tool. The archive is reproducible: same files, same bytes.
#   make-postgres-runtime.sh OUTPUT.tar.gz
set -euo pipefail
output=$1
installed=/usr/lib/postgresql/15
share=/usr/share/postgresql/15
tools=(initdb pg_ctl pg_isready createdb)
if [ ! -x "$installed/bin/initdb" ]; then
  echo "PostgreSQL 15 is not installed (Debian's postgresql-15): run scripts/install-deps.sh" >&2
  exit 1
fi

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging$installed/bin" "$staging$installed/lib" "$staging/usr/share/postgresql" "$staging/bin"
for program in postgres "${tools[@]}"; do cp -p "$installed/bin/$program" "$staging$installed/bin/"; done
cp -p "$installed"/lib/*.so "$staging$installed/lib/"
cp -rp "$share" "$staging/usr/share/postgresql/"
for tool in "${tools[@]}"; do ln -s "../usr/lib/postgresql/15/bin/$tool" "$staging/bin/$tool"; done

mkdir -p "$(dirname "$output")"
tar --create --directory "$staging" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime=@0 --mode=u+w,go-w . | gzip -n -9 >"$output.partial"
mv "$output.partial" "$output"
