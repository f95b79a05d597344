#!/usr/bin/python3
"""Owns the Secret Service name on the session bus and never answers a call to it, then runs the
given command and exits with its status: a credential store that hangs, for the start-up probe.
Usage (inside dbus-run-session): silent_secret_service.py <command> …"""
import os, subprocess, sys
from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def swallow(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None  # dropped: the caller waits for an answer that never comes
    return message


bus.add_filter(swallow)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
sys.exit(subprocess.run(sys.argv[1:], env=dict(os.environ, TV_SILENT_SECRETS="1")).returncode)
