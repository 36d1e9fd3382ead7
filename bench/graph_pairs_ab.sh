#!/usr/bin/env bash
# pairLinks of the topology drawing over 1,000 devices and 131,316 link
# directions (one in three pairs measured), A/B: static/ of commit A (default
# HEAD~1) against the working tree's, alternated 15 times in one process.
# Prints the medians and their ratio B/A.
# Usage: bench/graph_pairs_ab.sh [commit-A]
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-HEAD~1}"
source scripts/node.sh
velmora_use_node
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/a" "$dir/b"
git archive "$base" static | tar -x -C "$dir/a"
cp -r static "$dir/b/"
for side in a b; do echo '{"type":"module"}' >"$dir/$side/package.json"; done
graph() { [[ -f "$1/static/js/components/graph.js" ]] && echo "$1/static/js/components/graph.js" || echo "$1/static/js/pages/graph.js"; }
cat >"$dir/bench.mjs" <<'JS'
const [A, B] = await Promise.all(process.argv.slice(2, 4).map((file) => import(file)));
const nodes = Array.from({ length: 1000 }, (_, i) => ({ id: i + 1 }));
const links = [];
for (let i = 0; links.length < 131316; i += 1) {
  const s = 1 + ((i * 7919) % 1000);
  const t = 1 + ((i * 104729 + 13) % 1000);
  const m = i % 3 === 0;
  links.push({ source: s, target: t, direction: i % 2 ? 'source_to_target' : 'target_to_source', snr: m ? 15 : 0, rssi1: m && i % 5 ? -80 : 0, snr1: 0, data_rate: 0, airtime: 0, distance: m ? 150 : 0, noise_level1: '' });
  links.push({ source: t, target: s, direction: i % 2 ? 'target_to_source' : 'source_to_target', snr: m ? 12 : 0, rssi1: 0, snr1: 0, data_rate: 0, airtime: 0, distance: 0, noise_level1: '' });
}
const times = { A: [], B: [] };
for (let round = 0; round < 15; round += 1) {
  for (const [side, module] of [['A', A], ['B', B]]) {
    const start = performance.now();
    module.pairLinks(nodes, links);
    times[side].push(performance.now() - start);
  }
}
const median = (values) => values.sort((x, y) => x - y)[values.length >> 1];
const a = median(times.A);
const b = median(times.B);
process.stdout.write(`pairLinks 1000 devices ${links.length} directions: median A=${a.toFixed(1)} ms B=${b.toFixed(1)} ms ratio B/A=${(b / a).toFixed(2)}\n`);
JS
node "$dir/bench.mjs" "$(graph "$dir/a")" "$(graph "$dir/b")"
