#!/usr/bin/env bash
# Refreshes the console's chart library from npm: scripts/vendor-uplot.sh [VERSION]
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:-1.6.32}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
npm install --prefix "$tmp" --no-audit --no-fund --silent "uplot@$version"
dest=host/web/vendor/uplot
cp "$tmp/node_modules/uplot/dist/uPlot.iife.min.js" "$tmp/node_modules/uplot/dist/uPlot.min.css" \
   "$tmp/node_modules/uplot/LICENSE" "$dest/"
sed -i "1s/^uPlot [0-9.]*/uPlot $version/" "$dest/README.md"
echo "uPlot $version in $dest"
