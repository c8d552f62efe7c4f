package varnholt.jdbc.kestrona;

// Loads jvmbridge once for the three classes. The system property jvmbridge.library names the
// library file by absolute path; without it the library is found on java.library.path.
final class BridgeLibrary {
    private BridgeLibrary() {}

    private static boolean loaded;

    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("jvmbridge.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("jvmbridge");
        }
        loaded = true;
    }
}
