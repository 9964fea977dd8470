// The page's entry: asks the host for the sync status and the list of notes first, then loads the
// interface (interface.js and the modules it imports) and starts it with those answers once the
// style sheet has loaded too.
//
// It imports nothing and index.html loads it async, so that it runs as soon as it arrives: the
// store reads its list on the host's worker while the style sheet and the interface's modules
// load and the window draws its first frame. A deferred script waits for the style sheet, and the
// web process then draws its first frame (60-100 ms on a 2-core machine without a GPU) before
// running it; bench/shell/startup.mjs measured the page's request to its first list call at
// 110-145 ms that way, and 17-31 ms this way (with the host answering the style sheet after this
// script, shell/gtk/page_scheme.cpp).
//
// So it is the one module besides host.js that looks at the host bridge, and besides
// storage_keys.js that spells a storage key: importing those two would cost the round trip the
// import takes after this script has arrived, behind the first frame (the request to the first
// list call measured 164 ms against 25 ms without the imports, on the same build and machine).
// Keep hostInvoke below and the key in step with them.

// The host's command call, or null in a browser (the interface then reads its in-memory store):
// host.js's hostInvoke for a bridge with core.invoke.
function hostInvoke() {
  const core = window.plimHost?.core;
  return typeof core?.invoke === 'function' ? (cmd, args) => core.invoke(cmd, args) : null;
}

// Makes a call and answers its promise, a throw turned into a rejection. Its failure is taken up
// by whoever awaits it; until then it is marked as handled so that the page reports no unhandled
// rejection in the meantime.
function started(call) {
  let promise;
  try {
    promise = Promise.resolve(call());
  } catch (err) {
    promise = Promise.reject(err);
  }
  promise.catch(() => {});
  return promise;
}

// Resolves once the style sheet has loaded or failed, as it had for a deferred script: the
// interface lays out and measures its list as it starts.
function styleSheetSettled() {
  const link = document.querySelector('link[rel="stylesheet"]');
  if (!link || link.sheet || document.readyState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    link.addEventListener('load', resolve, { once: true });
    link.addEventListener('error', resolve, { once: true });
    window.addEventListener('load', resolve, { once: true });
  });
}

// The id of the note open when the page was last left (editor.js keeps it under storage_keys.js's
// LAST_OPEN_NOTE), or null.
function rememberedNote() {
  try {
    return window.localStorage.getItem('plim-last-open');
  } catch {
    return null;
  }
}

const invoke = hostInvoke();
// The status first, so that the list holds every change the status counts; the note to reopen
// last, so that its text comes with the list. The remembered id is read only once the list has
// been asked for: the first reading of the page's storage waits for the storage to be loaded.
const early = invoke && {
  syncStatus: started(() => invoke('sync_status', {})),
  list: started(() => invoke('begin_note_list', { previews: true })),
  reopen: null,
};
const reopen = early && rememberedNote();
if (reopen) early.reopen = { id: reopen, note: started(() => invoke('get_note', { id: reopen })) };

Promise.all([import('./interface.js'), styleSheetSettled()])
  .then(([{ init }]) => init(early))
  .catch((err) => {
    console.error('The page could not start:', err);
  });
