// Idle memory of a program and every process it started: the proportional set size (Pss,
// smaps_rollup) summed over them, sampled every 250 ms over one 12 s cycle of the page's scan
// line (its frames pass paint buffers through the window's process, which gives their heap back
// every few seconds, so idle memory rises and falls with that cycle).
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { childPids, sleep, startDirect } from '../../tests/e2e/lib.js';

export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childPids(all[i]));
  return all;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}

// Launches bin plainly in home (from tests/e2e/lib.js makeHome), waits settleMs, samples its
// idle memory over one cycle and ends it. Answers [mean over the cycle, highest sample, sample 2 s
// into the cycle] in MB (10^6 bytes); with show, prints the split by process at that sample.
export async function idlePss(bin, home, show, settleMs = 3000) {
  const run = startDirect(home, [], bin);
  await sleep(settleMs);
  const pids = descendants(run.child.pid);
  const samples = [];
  for (let t = 0; t < 12000; t += 250) {
    const each = pids.map(pssKiB);
    samples.push((each.reduce((a, b) => a + b, 0) * 1024) / 1e6);
    if (show && t === 2000) {
      const names = pids.map((p) => {
        try {
          return readFileSync(`/proc/${p}/comm`, 'utf8').trim();
        } catch {
          return '?';
        }
      });
      console.log(`Pss by process ${(settleMs + t) / 1000} s after the launch (KiB), ${basename(bin)}: ${names.map((n, k) => `${n} ${each[k]}`).join(', ')}`);
    }
    await sleep(250);
  }
  await run.stop();
  return [samples.reduce((a, b) => a + b, 0) / samples.length, Math.max(...samples), samples[8]];
}

// "x MB = y MiB".
export const mb = (x) => `${x.toFixed(1)} MB = ${((x * 1e6) / 1048576).toFixed(1)} MiB`;
