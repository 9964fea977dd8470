#!/usr/bin/env python3
"""Plays the window manager's part in maximising an X window (the test display runs none): sets
or clears _NET_WM_STATE_MAXIMIZED_VERT/HORZ on the window and gives it the size a window manager
would, or prints the window's _NET_WM_STATE atoms one a line.

Usage: wm-state.py maximize|unmaximize WINDOW_ID WIDTH HEIGHT
       wm-state.py show WINDOW_ID
(DISPLAY names the display)
"""

import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetAtomName.restype = ctypes.c_void_p
x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint]
x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_ATOM = 4
PROP_MODE_REPLACE = 0

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
command, window = sys.argv[1], int(sys.argv[2], 0)
atom = lambda name: x11.XInternAtom(display, name.encode(), 0)
state = atom("_NET_WM_STATE")

if command == "show":
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    x11.XGetWindowProperty(display, window, state, 0, 64, 0, XA_ATOM, ctypes.byref(kind),
                           ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                           ctypes.byref(data))
    if data.value:
        atoms = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
        for i in range(count.value):
            name = x11.XGetAtomName(display, atoms[i])
            print(ctypes.string_at(name).decode())
            x11.XFree(name)
        x11.XFree(data)
elif command in ("maximize", "unmaximize"):
    width, height = int(sys.argv[3]), int(sys.argv[4])
    if command == "maximize":
        atoms = (ctypes.c_ulong * 2)(atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                     atom("_NET_WM_STATE_MAXIMIZED_HORZ"))
        x11.XChangeProperty(display, window, state, XA_ATOM, 32, PROP_MODE_REPLACE, atoms, 2)
    else:
        x11.XDeleteProperty(display, window, state)
    x11.XMoveResizeWindow(display, window, 0, 0, width, height)
else:
    sys.exit(__doc__)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
