// Giving back the X shared memory that cairo keeps for uploading images to the X server.
#pragma once

#include <gtk/gtk.h>

namespace plim::shell {

// cairo's X backend uploads a frame's images through pools of X shared memory, each created at
// eight times the upload that needed it (32 MiB of address space for one upload of the whole
// window) and filled from its start, so a window-sized upload touches some 3 MB of it. cairo
// frees a pool only when nothing in it is in use at a moment it checks, and it checks only as it
// allocates or frees an upload; an upload the server has not answered when its frame ends stays
// in its pool until the next allocation. So a pool lives on after the frames that needed it: the
// window keeps the pool of its last full repaint, its touched pages resident in this process and
// in the X server, and the scan line's small frames keep drawing from that same pool.
//
// When display is an X11 display, waits for the server to answer every request sent, then makes
// cairo check its pools by taking and freeing one small upload: every pool nothing uses is then
// detached and freed. The next upload makes a new pool, sized for that upload. Costs one round
// trip to the server. Does nothing on other displays, or where cairo uses no shared memory.
// Main thread only.
void release_x_shared_memory(GdkDisplay* display);

}  // namespace plim::shell
