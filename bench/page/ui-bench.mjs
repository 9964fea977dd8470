// Speed of the notes interface with 10,000 notes, in Chromium browser mode (in-memory store):
// start-up to the sidebar shown, search keystroke to the rebuilt sidebar, opening a note, and
// typing in the body while autosaves rebuild the list. Prints one line per figure.
// Run: node bench/page/ui-bench.mjs [notes=10000]

import { startServer, launchBrowser } from '../../tests/page/browser/helpers.js';

const COUNT = Number(process.argv[2] ?? 10000);
const WORDS = ('alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november ' +
  'oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu note plan idea list').split(' ');

function makeNotes(n) {
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)];
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => {
    const body = Array.from({ length: 60 }, word).join(' ') + `\n\n## Section ${i}\n- item ${word()}`;
    return {
      id: `bench-${i}`,
      title: `${word()} ${word()} ${i}`,
      body,
      tags: i % 7 === 0 ? [word(), word()] : [],
      pinned: i % 200 === 0,
      createdAt: now - i * 60000 - 5000,
      updatedAt: now - i * 60000,
    };
  });
}

// Fills the in-memory store before the page's own start-up reads it, and notes when the sidebar
// first shows an entry (ms since navigation start).
function preload(payload) {
  window.__bench = { shownAt: null, filledAt: null };
  window.__benchReady = import('./db.js')
    .then(({ DB }) => DB.import(payload))
    .then(() => (window.__bench.filledAt = performance.now()));
  new MutationObserver((_, obs) => {
    const list = document.getElementById('notes-list');
    if (list && list.querySelector('.note-item')) {
      window.__bench.shownAt = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
};

// Time from the event's timestamp to the first frame after the handlers ran.
const FRAME_AFTER = `(t0) => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now() - t0), 0)))`;

async function main() {
  const server = await startServer();
  const browser = await launchBrowser();
  const payload = JSON.stringify({ version: 1, notes: makeNotes(COUNT) });
  const results = {};
  try {
    const starts = [];
    const fills = [];
    let page;
    for (let run = 0; run < 3; run++) {
      const context = await browser.newContext();
      page = await context.newPage();
      await page.addInitScript(preload, payload);
      await page.goto(server.url);
      await page.waitForFunction(() => window.__bench.shownAt !== null, null, { timeout: 60000 });
      const count = await page.locator('#note-count').textContent();
      if (count !== `${COUNT} notes`) throw new Error(`store not filled before start-up (${count})`);
      const { filledAt } = await page.evaluate(() => window.__bench);
      const shownAt = await page.evaluate(() => performance.getEntriesByName('plim-sidebar-shown')[0].startTime);
      starts.push(shownAt);
      fills.push(shownAt - filledAt);
      if (run < 2) await context.close();
    }
    results.startup = stats(starts);
    results.fill = stats(fills);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
    const cpuSearch = [];
    const cpuOpen = [];

    // Search: each keystroke (a real key event) to the rebuilt list on screen.
    await page.evaluate(`window.__frameAfter = ${FRAME_AFTER}`);
    await page.evaluate(() => {
      window.__lat = [];
      const input = document.getElementById('search-input');
      input.addEventListener('keydown', (e) => {
        const t0 = e.timeStamp;
        new MutationObserver((_, obs) => {
          obs.disconnect();
          window.__frameAfter(t0).then((d) => window.__lat.push(d));
        }).observe(document.getElementById('notes-list'), { childList: true });
      });
    });
    await page.click('#search-input');
    for (const word of ['bravo', 'zulu 1', 'note 99']) {
      for (const ch of word) {
        const c0 = await cpu();
        await page.keyboard.press(ch === ' ' ? 'Space' : ch);
        await page.waitForTimeout(150);
        cpuSearch.push((await cpu()) - c0);
      }
      for (let i = 0; i < word.length; i++) {
        await page.keyboard.press('Backspace');
        await page.waitForTimeout(150);
      }
    }
    results.search = stats(await page.evaluate(() => window.__lat));
    results.cpuSearch = stats(cpuSearch);

    // Opening a note: a real click on an entry to the editor filled and painted.
    await page.evaluate(() => {
      window.__open = [];
      document.addEventListener('click', (e) => {
        if (e.target.closest('.note-item')) window.__frameAfter(e.timeStamp).then((d) => window.__open.push(d));
      }, true);
    });
    for (let i = 0; i < 20; i++) {
      const item = page.locator('.note-item').nth(1 + (i % 15));
      const c0 = await cpu();
      await item.click();
      await page.waitForTimeout(100);
      cpuOpen.push((await cpu()) - c0);
    }
    results.open = stats(await page.evaluate(() => window.__open));
    results.cpuOpen = stats(cpuOpen);

    // Typing in the body: keystroke to the next frame, while autosaves answer and rebuild the list.
    await page.evaluate(() => {
      window.__typing = [];
      document.getElementById('body-input').addEventListener('keydown', (e) => {
        window.__frameAfter(e.timeStamp).then((d) => window.__typing.push(d));
      });
    });
    await page.click('#body-input');
    for (let burst = 0; burst < 4; burst++) {
      await page.keyboard.type('quick brown fox ', { delay: 40 });
      await page.waitForTimeout(700); // let the autosave fire and the list rebuild
    }
    results.typing = stats(await page.evaluate(() => window.__typing));
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`notes: ${COUNT}`);
  console.log(`start-up to sidebar shown (from navigation start): ${results.startup}`);
  console.log(`  of which after the bench had filled the in-memory store: ${results.fill}`);
  console.log(`search keystroke to rebuilt sidebar: ${results.search}`);
  console.log(`  main-thread CPU per search keystroke: ${results.cpuSearch}`);
  console.log(`open a note (click to painted): ${results.open}`);
  console.log(`  main-thread CPU per opening: ${results.cpuOpen}`);
  console.log(`typing keystroke to next frame: ${results.typing}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
