#!/usr/bin/env python3
"""A stand-in for the desktop's screenshot portal on the session bus.

Usage: fake-screenshot-portal.py MODE [PNG]
  ok     answers 0 with a file:// URI of a PNG it writes to PNG
  early  the same, but the answer comes before the method returns
  name   answers 0 with a file:// URI of PNG as it is: whatever the test put
         there (a pipe, a device, a text file, a link), written to by no one
  cancel answers 1 (the person declined)
  fail   answers 2
  error  the method call fails with a D-Bus error
  silent never answers
Prints "ready" once it owns its name, and "options ..." for every call. The
PNG is WIDTHxHEIGHT = 64x48 with pixel (x, y) = (4x, 5y, x + y).
"""
import struct
import urllib.parse
import sys
import zlib

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WIDTH, HEIGHT = 64, 48
REQUEST = "org.freedesktop.portal.Request"


def write_png(path):
    rows = b"".join(
        b"\0" + bytes(c for x in range(WIDTH) for c in (4 * x % 256, 5 * y % 256, (x + y) % 256))
        for y in range(HEIGHT))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows)))
        out.write(chunk(b"IEND", b""))


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST)
    def Close(self):
        print("closed", flush=True)


class Portal(dbus.service.Object):
    def __init__(self, bus, mode, png):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus, self.mode, self.png = bus, mode, png
        self.requests = []

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}",
                         out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        print("options parent=%r interactive=%s modal=%s token=%s" % (
            str(parent), bool(options.get("interactive")), bool(options.get("modal")),
            options.get("handle_token", "")), flush=True)
        if self.mode == "error":
            raise dbus.exceptions.DBusException(
                "Screenshot not allowed", name="org.freedesktop.portal.Error.NotAllowed")
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options.get("handle_token", "t"))
        request = Request(self.bus, path)
        self.requests.append(request)
        if self.mode == "early":
            self.answer(request)
        elif self.mode != "silent":
            GLib.timeout_add(20, self.answer, request)
        return path

    def answer(self, request):
        if self.mode in ("ok", "early", "name"):
            if self.mode != "name":
                write_png(self.png)
            request.Response(dbus.UInt32(0), {"uri": dbus.String("file://" + urllib.parse.quote(self.png))})
        else:
            request.Response(dbus.UInt32(1 if self.mode == "cancel" else 2), {})
        return False


def main():
    mode = sys.argv[1]
    png = sys.argv[2] if len(sys.argv) > 2 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    portal = Portal(bus, mode, png)
    print("ready", flush=True)
    # Ends when the test closes standard input.
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
