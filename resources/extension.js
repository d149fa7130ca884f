// Quillmark focus extension.
//
// This is Quillmark's way to see the focused window on Wayland, which refuses to
// tell applications which window is in front.
//
// It answers one question over the session bus, on this machine only, and only to
// the Quillmark programs named in programs.json beside this file: which window has
// focus. It reports that window's app, title and process id. Quillmark turns the
// process id into the program's path, so that a rule not to record an app matches
// the program itself and not a window title anyone can fake.
//
// It sends nothing anywhere and opens no network connection.

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const IFACE = `
<node>
  <interface name="com.oskenfeld.Quillmark">
    <method name="GetFocused">
      <arg type="s" direction="out" name="app"/>
      <arg type="s" direction="out" name="title"/>
      <arg type="u" direction="out" name="pid"/>
    </method>
  </interface>
</node>`;

// A program replaced on disk while it runs (an update) shows its old path with this added.
const DELETED = ' (deleted)';

class Focus {
    constructor(programsFile) {
        this._programsFile = programsFile;
    }

    // Every other program of the user, sandboxed ones included, may call this; the
    // caller's process decides whether it gets an answer.
    GetFocusedAsync(params, invocation) {
        invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [invocation.get_sender() ?? '']), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let allowed = false;
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    allowed = this._isQuillmark(pid);
                } catch (e) {
                    allowed = false;
                }
                if (!allowed) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        'Only Quillmark may ask which window is in front.');
                    return;
                }
                try {
                    invocation.return_value(new GLib.Variant('(ssu)', this._focused()));
                } catch (e) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
                }
            });
    }

    // The paths the installer wrote, read at every call so that installing again takes
    // effect at once. Anything unexpected there allows no one.
    _programs() {
        try {
            const info = this._programsFile.query_info('standard::type,standard::size',
                Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
            if (info.get_file_type() !== Gio.FileType.REGULAR || info.get_size() > 65536)
                return [];
            const [, bytes] = this._programsFile.load_contents(null);
            const programs = JSON.parse(new TextDecoder().decode(bytes));
            if (!Array.isArray(programs))
                return [];
            return programs.filter(path => typeof path === 'string' && path.startsWith('/'));
        } catch (e) {
            return [];
        }
    }

    // The caller's program file is one the installer named, seen through the same mounts
    // as the shell's: a sandbox can put any file at any path in mounts of its own.
    _isQuillmark(pid) {
        if (!pid)
            return false;
        let exe = GLib.file_read_link(`/proc/${pid}/exe`);
        if (exe.endsWith(DELETED))
            exe = exe.slice(0, -DELETED.length);
        if (!this._programs().includes(exe))
            return false;
        return GLib.file_read_link(`/proc/${pid}/ns/mnt`) === GLib.file_read_link('/proc/self/ns/mnt');
    }

    _focused() {
        const win = global.display.get_focus_window();
        if (!win)
            return ['', '', 0];

        let app = '';
        try {
            app = Shell.WindowTracker.get_default().get_window_app(win)?.get_name() ?? '';
        } catch (e) {
            app = '';
        }
        if (!app)
            app = win.get_wm_class() ?? '';

        const title = win.get_title() ?? '';
        const pid = win.get_pid();
        return [app, title, pid > 0 ? pid : 0];
    }
}

export default class QuillmarkExtension extends Extension {
    enable() {
        const focus = new Focus(this.dir.get_child('programs.json'));
        this._exported = Gio.DBusExportedObject.wrapJSObject(IFACE, focus);
        this._exported.export(Gio.DBus.session, '/com/oskenfeld/Quillmark');
        this._ownerId = Gio.bus_own_name(Gio.BusType.SESSION, 'com.oskenfeld.Quillmark',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        if (this._exported)
            this._exported.unexport();
        if (this._ownerId)
            Gio.bus_unown_name(this._ownerId);
        this._exported = null;
        this._ownerId = 0;
    }
}
