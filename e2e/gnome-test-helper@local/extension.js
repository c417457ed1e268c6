/* A GNOME Shell extension for the e2e tests only: unsafe mode, so the tests may call
   org.gnome.Shell.Eval and org.gnome.Shell.Screenshot, and no overview over the desktop at start. */
const Main = imports.ui.main;
let startupHandler = 0;

function init() {}

function enable() {
    global.context.unsafe_mode = true;
    // No banners (unsafe mode announces itself with one) over what the screenshots show.
    Main.messageTray.bannerBlocked = true;
    if (Main.layoutManager._startingUp)
        startupHandler = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
    else
        Main.overview.hide();
}

function disable() {
    Main.messageTray.bannerBlocked = false;
    if (startupHandler)
        Main.layoutManager.disconnect(startupHandler);
    startupHandler = 0;
}
