// Quillmark focus extension.
//
// This is Quillmark's way to see the focused window on Wayland, which refuses to
// tell applications which window is in front.
//
// It answers one question over the session bus, on this machine only: which
// window has focus. It reports that window's app, title and process id.
//
// Quillmark turns the process id into the program's path, so that a rule not to
// record an app matches the program itself and not a window title anyone can fake.
//
// It sends nothing anywhere and opens no network connection.

import Gio from 'gi://Gio';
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

class Focus {
    GetFocused() {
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
        this._exported = Gio.DBusExportedObject.wrapJSObject(IFACE, new Focus());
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
