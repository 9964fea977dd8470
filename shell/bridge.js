// The host bridge, injected into the page's top frame before the page's own scripts: defines
// window.plimHost (core.invoke, event.listen, updater.check), window.plimHostInternals (called by
// the host to run event listeners and deliver progress) and window.plimHostMetadata.
(() => {
  'use strict';
  if (window.plimHost) return;
  const handler = window.webkit.messageHandlers.plimHost;
  // Every frame can post to the message handler; only this script, injected into the top frame
  // alone, knows the key the host made for this launch, and the host answers no message without
  // it. The key stays inside this closure; postMessage and JSON.stringify are taken before any
  // page script runs, so none can replace them to read it.
  const KEY = /*KEY*/ '';
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const NOTICE = /*NOTICE*/ null; // the host's lasting notice for this launch, as JSON
  const METADATA = Object.freeze({
    version: '@VERSION@',
    identifier: '@IDENTIFIER@',
    ...(NOTICE === null ? {} : { notice: NOTICE }),
  });
  const listeners = new Map(); // event name -> Map(id -> handler)
  const progressSinks = new Map(); // channel -> onEvent
  const firstCalls = {}; // command name -> performance.now() of its first call (for benchmarks)
  let keysSeen = 0; // key presses this document received; the host counts those it passed on
  window.addEventListener('keydown', () => (keysSeen += 1), true);
  let nextListener = 1;
  let nextChannel = 1;

  // Answers arrive as JSON text; rejections carry the host's error text itself, as a plain
  // string.
  const send = async (message) => {
    let answer;
    try {
      answer = await post(stringify({ ...message, key: KEY }));
    } catch (e) {
      throw e && typeof e.message === 'string' ? e.message : String(e);
    }
    return JSON.parse(answer);
  };
  const callExtension = (extension, operation, args, channel) =>
    send({ kind: 'extension', extension, operation, args: args ?? {}, channel: channel ?? 0 });

  const internals = Object.freeze({
    firstCalls,
    emit(event, payload) {
      const registered = listeners.get(event);
      if (!registered) return;
      for (const [id, fn] of [...registered]) {
        try {
          fn({ event, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
    // Runs the listeners of an event and resolves once every promise they returned has settled
    // (the host waits on this before it quits). With keysSent, first waits until the page has
    // received that many key presses (at most a second), so that text typed just before is in the
    // editor when the listeners run.
    async settle(event, payload, keysSent = 0) {
      const since = performance.now();
      while (keysSeen < keysSent && performance.now() - since < 1000) {
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      const registered = listeners.get(event);
      if (!registered) return;
      const results = [];
      for (const [id, fn] of [...registered]) {
        try {
          results.push(fn({ event, id, payload }));
        } catch (e) {
          console.error(e);
        }
      }
      await Promise.allSettled(results);
    },
    progress(channel, message) {
      const sink = progressSinks.get(channel);
      if (!sink) return;
      try {
        sink(message);
      } catch (e) {
        console.error(e);
      }
    },
  });

  const makeUpdate = (answer) => ({
    version: answer.version,
    date: answer.date ?? null,
    body: answer.notes ?? null,
    currentVersion: METADATA.version,
    rid: answer.rid,
    // Installed by the system's package manager: the host installs no update (it refuses).
    packaged: answer.packaged === true,
    async downloadAndInstall(onEvent) {
      const channel = nextChannel++;
      if (typeof onEvent === 'function') progressSinks.set(channel, onEvent);
      try {
        return await callExtension('updater', 'downloadAndInstall', { rid: answer.rid }, channel);
      } finally {
        progressSinks.delete(channel);
      }
    },
  });

  const host = Object.freeze({
    core: Object.freeze({
      invoke: (cmd, args) => {
        const name = String(cmd);
        if (!(name in firstCalls)) firstCalls[name] = performance.now();
        return send({ kind: 'invoke', cmd: name, args: args ?? {} });
      },
    }),
    event: Object.freeze({
      listen(event, fn) {
        if (typeof fn !== 'function') return Promise.reject('handler must be a function');
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, fn);
        return Promise.resolve(() => {
          listeners.get(event)?.delete(id);
        });
      },
    }),
    updater: Object.freeze({
      async check() {
        const answer = await callExtension('updater', 'check', {});
        return answer ? makeUpdate(answer) : null;
      },
    }),
  });

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, enumerable: false, writable: false });
  define('plimHostInternals', internals);
  define('plimHostMetadata', METADATA);
  define('plimHost', host);
})();
