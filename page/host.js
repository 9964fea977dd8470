// The page's one way to the desktop host's bridge (window.plimHost, its internals and metadata):
// its commands, its events, its update facility, and whether the page runs inside the host at all.
// In browser mode there is no bridge and each accessor answers null (or false).
//
// It imports nothing. The bridge may be installed after this module runs, so every accessor looks
// it up when called, never once at load.

function bridge() {
  return typeof window === 'undefined' ? undefined : window.plimHost;
}

// The host's command call, a function (cmd[, args]) => Promise bound to its owner, or null when
// the page has no host that takes commands. A synchronous throw of the bridge is passed through.
export function hostInvoke() {
  const host = bridge();
  if (!host) return null;
  if (host.core && typeof host.core.invoke === 'function') {
    const core = host.core;
    return (...args) => core.invoke(...args);
  }
  if (typeof host.invoke === 'function') return (...args) => host.invoke(...args);
  return null;
}

// The host's event facility ({ listen(event, handler) }), or null when there is none.
function eventApi() {
  const events = bridge()?.event;
  return events && typeof events.listen === 'function' ? events : null;
}

// Registers handler for a host event; the host calls it with { event, id, payload }. Answers null
// at once when the page has no host events, else a promise of the function that removes the
// listener, or of null when listening failed (never a rejection).
export function listenToHost(event, handler) {
  const events = eventApi();
  if (!events) return null;
  let listening;
  try {
    listening = Promise.resolve(events.listen(event, handler));
  } catch {
    return Promise.resolve(null);
  }
  return listening.then(
    (unlisten) => unlisten,
    () => null,
  );
}

// The host's update facility ({ check() }), or null.
export function hostUpdater() {
  return bridge()?.updater ?? null;
}

// What the host tells about itself and this launch ({ version, identifier, notice? }), or null.
export function hostMetadata() {
  return typeof window === 'undefined' ? null : (window.plimHostMetadata ?? null);
}

// Whether the page runs inside the desktop host (chooses native panels, update checks, sync): a
// bridge that takes commands, the bridge's globals, the page's own scheme or the host's user agent.
export function isNative() {
  if (typeof window === 'undefined') return false;
  if (hostInvoke()) return true;
  if (window.plimHostInternals != null || window.plimHostMetadata != null) return true;
  try {
    if (String(window.location?.protocol).toLowerCase() === 'plim:') return true;
    const ua = window.navigator?.userAgent;
    if (typeof ua === 'string' && ua.toLowerCase().includes('plimhost')) return true;
  } catch {
    // A location or navigator that throws means we are not in the host.
  }
  return false;
}
