// A stand-in for the desktop bridge, injected before the page loads, for the cases the real
// program cannot be made to show on demand: failing commands and answers arriving out of order.
// window.__host controls it: fail[cmd] = error text makes cmd reject; hold[cmd] = true parks
// calls of cmd in parked[] until the test releases them; calls[] records every call;
// emit(event, payload) runs the page's listeners of a host event, as the host does.

export function installFakeHost() {
  const notes = new Map();
  let next = 1;
  let held = null; // the list begin_note_list read, in parts
  const now = () => Date.now();
  const out = (n) => ({ ...n, tags: [...n.tags] });
  // As the host writes a list note with previews: the body without Markdown marks, cut to 70
  // code points, under "preview".
  const withPreview = ({ body, ...n }) => ({ ...n, preview: [...body.replace(/[#*`_>~[\]]/g, '')].slice(0, 70).join('') });
  const list = () =>
    [...notes.values()]
      .filter((n) => n.trashed_at === undefined)
      .sort((a, b) => (a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : b.updated_at - a.updated_at))
      .map(out);
  const commands = {
    list_notes: () => list(),
    // Small parts by default, so that a page reading a few notes still reads several parts.
    begin_note_list: ({ per_part: size = 2, previews = false }) => {
      const all = previews ? list().map(withPreview) : list();
      held = { list: (held?.list ?? 0) + 1, parts: [] };
      for (let i = 0; i < all.length || held.parts.length === 0; i += size) held.parts.push(all.slice(i, i + size));
      return { list: held.list, parts: held.parts.length };
    },
    note_list_part: ({ list: id, part }) => {
      const notes = held?.list === id ? held.parts[part] : null;
      if (!notes) throw `note list ${id} is not held`;
      held.parts[part] = null;
      return notes;
    },
    get_note: ({ id }) => (notes.has(id) ? out(notes.get(id)) : null),
    create_note: () => {
      const t = now();
      const n = { id: `h${next++}`, title: '', body: '', tags: [], pinned: false, created_at: t, updated_at: t };
      notes.set(n.id, n);
      return out(n);
    },
    update_note: ({ id, title, body, pinned }) => {
      const n = notes.get(id);
      if (!n) return null;
      Object.assign(n, { title, body, pinned, updated_at: now() });
      return out(n);
    },
    delete_note: ({ id }) => notes.delete(id),
    trash_note: ({ id }) => {
      const n = notes.get(id);
      if (!n || n.trashed_at !== undefined) return false;
      n.trashed_at = now();
      return true;
    },
    restore_note: ({ id }) => {
      const n = notes.get(id);
      if (!n || n.trashed_at === undefined) return null;
      delete n.trashed_at;
      return out(n);
    },
    list_trash: () =>
      [...notes.values()].filter((n) => n.trashed_at !== undefined).sort((a, b) => b.trashed_at - a.trashed_at).map(out),
    empty_trash: ({ ids } = {}) => {
      const gone = commands.list_trash().filter((n) => ids === undefined || ids.includes(n.id));
      for (const n of gone) notes.delete(n.id);
      return gone.length;
    },
    purge_trash: ({ keep_id: keep }) => {
      const cutoff = now() - 30 * 24 * 60 * 60 * 1000;
      const gone = commands.list_trash().filter((n) => n.trashed_at <= cutoff && n.id !== keep);
      for (const n of gone) notes.delete(n.id);
      return gone.length;
    },
    duplicate_note: ({ id }) => {
      const o = notes.get(id);
      const t = now();
      const n = { ...o, id: `h${next++}`, tags: [...o.tags], pinned: false, created_at: t, updated_at: t };
      notes.set(n.id, n);
      return out(n);
    },
    add_tag: ({ id, tag }) => {
      const n = notes.get(id);
      if (!n.tags.includes(tag)) n.tags = [...n.tags, tag].sort();
      n.updated_at = now();
      return [...n.tags];
    },
    remove_tag: ({ id, tag }) => {
      const n = notes.get(id);
      n.tags = n.tags.filter((t) => t !== tag);
      n.updated_at = now();
      return [...n.tags];
    },
    search_notes: ({ query }) => {
      const q = query.trim().toLowerCase();
      return list().filter((n) => `${n.title} ${n.body} ${n.tags.join(' ')}`.toLowerCase().includes(q));
    },
    search_note_ids: ({ query, offset = 0, limit }) => {
      const ids = commands.search_notes({ query }).sort((a, b) => b.updated_at - a.updated_at).map((n) => n.id);
      return { total: ids.length, ids: ids.slice(offset, limit === undefined ? undefined : offset + limit) };
    },
    import_notes_json: ({ payload }) => {
      const doc = JSON.parse(payload);
      let added = 0;
      for (const n of doc.notes ?? doc) {
        if (notes.has(n.id)) continue;
        notes.set(n.id, { id: n.id, title: n.title ?? '', body: n.body, tags: n.tags ?? [], pinned: !!n.pinned,
          created_at: n.created_at ?? now(), updated_at: n.updated_at ?? now() });
        added++;
      }
      return added;
    },
    export_notes_json: () => JSON.stringify({ exportedAt: now(), notes: list(), version: 1 }),
    install_dir: () => '/usr/bin/plim',
  };
  const listeners = new Map(); // event -> Set of handlers
  const emit = (event, payload) => {
    for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, id: 0, payload });
  };
  const host = { fail: {}, hold: {}, parked: [], calls: [], notes, commands, listeners, emit };
  window.__host = host;
  window.plimHost = {
    core: {
      invoke(cmd, args = {}) {
        host.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        const run = () => {
          if (host.fail[cmd] !== undefined) throw host.fail[cmd];
          const fn = commands[cmd];
          if (!fn) throw `Command ${cmd} not found`;
          return fn(args);
        };
        if (host.hold[cmd]) {
          return new Promise((resolve, reject) => {
            host.parked.push({ cmd, args, release: () => {
              try { resolve(run()); } catch (e) { reject(e); }
            } });
          });
        }
        try {
          return Promise.resolve(run());
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
    event: {
      listen: async (event, fn) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(fn);
        return () => listeners.get(event).delete(fn);
      },
    },
  };
  window.plimHostInternals = {};
  window.plimHostMetadata = { version: '1.2.1', identifier: 'com.grivo.plim' };
}
