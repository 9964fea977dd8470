// A lasting notice from the desktop host, such as notes not being saved and why: a strip above
// the whole interface that stays for the life of the page.

import { hostMetadata } from './host.js';

// Shows the notice of the host's metadata when the host gave one; nothing otherwise.
export function showHostNotice() {
  const text = hostMetadata()?.notice;
  if (typeof text !== 'string' || text === '') return;
  const el = document.createElement('div');
  el.id = 'host-notice';
  el.setAttribute('role', 'alert');
  el.textContent = text;
  document.body.prepend(el);
  document.body.classList.add('has-host-notice');
}
