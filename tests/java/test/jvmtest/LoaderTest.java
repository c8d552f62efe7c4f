package jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaEnvCLI;

/**
 * Where the bridge finds the platform: the registry keys tried in their order, and the
 * environment handle 2748 with its one loader message when nothing is found. Each case ends
 * with the environment released, so the next allocation loads the engine again.
 */
public class LoaderTest {
    /** The loader's messages: its own prefix, which ends with a blank. */
    static final String LOADER_PREFIX = Cli.PREFIX + " ";
    static final String NOT_FOUND =
        LOADER_PREFIX + "Cannot locate a supported version of Quillex/Kestrona on this system.";
    static final String NOT_LOADABLE = LOADER_PREFIX
        + "Invalid directory \"\" specified for \"Quillex\" in initialization file \"varnholt.ini\"";

    static String real;
    static String empty;  // no platform library in it
    static String broken; // a file of the library's name that is no library

    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        real = Work.PLATFORM;
        empty = Work.folder("empty").toString();
        Path dir = Work.folder("broken");
        Files.writeString(dir.resolve("libqxlib.so"), "not a library\n");
        broken = dir.toString();
    }

    @After
    public void restoreRegistry() throws Exception {
        Work.platformRegistry();
    }

    /** The message id 2748 hands out, null when the engine loaded; the environment released. */
    static String allocate() {
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(0, env.sqlAllocEnv());
        int henv = KestronaEnvCLI.hEnv;
        String message = null;
        if (henv == Cli.NOT_LOADED) {
            assertEquals(0, env.sqlEnvError(henv));
            assertEquals("S1000", env.sqlState);
            message = env.ErrorMsg;
            assertEquals(100, env.sqlEnvError(henv));
        }
        assertEquals(0, env.sqlFreeEnv(henv));
        return message;
    }

    static String hlm(String subkey, String dir) {
        return Work.key("HLM", "SOFTWARE\\Varnholt\\" + subkey, "Path", dir);
    }

    static String hcu(String subkey, String dir) {
        return Work.key("HCU", "SOFTWARE\\Varnholt\\" + subkey, "ExecPath", dir);
    }

    @Test
    public void theEngineMissing() throws Exception {
        Work.registry();
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(0, env.sqlAllocEnv());
        assertEquals(Cli.NOT_LOADED, KestronaEnvCLI.hEnv);
        // The message once, then no more; the fields say so.
        assertEquals(0, env.sqlEnvError(Cli.NOT_LOADED));
        assertEquals("S1000", env.sqlState);
        assertEquals(NOT_FOUND, env.ErrorMsg);
        // No more records: 100, and the fields keep what they held.
        env.sqlState = "none";
        env.ErrorMsg = "none";
        assertEquals(100, env.sqlEnvError(Cli.NOT_LOADED));
        assertEquals("none", env.sqlState);
        assertEquals("none", env.ErrorMsg);
        // Nothing is connected through it.
        KestronaConnectCLI c = new KestronaConnectCLI();
        assertEquals(-1, c.sqlAllocConnect(Cli.NOT_LOADED));
        assertEquals(0, env.sqlFreeEnv(Cli.NOT_LOADED));

        // Once the platform is registered, the next allocation loads the engine.
        Work.platformRegistry();
        int henv = Cli.allocEnv();
        assertNotEquals(Cli.NOT_LOADED, henv);
        Cli.freeEnv(henv);
    }

    @Test
    public void environmentsShareOneEngineEnvironment() throws Exception {
        Path db = Work.database("shared.qxd", "title Shared\nform Item\n  field N number\n");
        int first = Cli.allocEnv();
        int second = Cli.allocEnv();
        assertEquals(first, second);
        // The first release leaves the engine to the other.
        Cli.freeEnv(first);
        KestronaConnectCLI c = Cli.connect(second, "Database=" + db);
        // A release while connected is refused, and takes nothing away.
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(-1, env.sqlFreeEnv(second));
        assertEquals(Arrays.asList(new Cli.Record("S1010",
                                                  Cli.PREFIX + "Function sequence error")),
                     Cli.envErrors(second));
        Cli.disconnect(c);
        Cli.freeEnv(second);
        // All released: the next allocation starts the engine again.
        int again = Cli.allocEnv();
        Cli.disconnect(Cli.connect(again, "Database=" + db));
        Cli.freeEnv(again);
    }

    @Test
    public void theKeysAreTriedInTheirOrder() throws Exception {
        // {registry keys (in the file's order), the loader message, null when loaded}
        Object[][] cases = {
            {new String[] {hlm("Quillex\\6.0", real)}, null},
            // A key whose folder lacks the library is passed over.
            {new String[] {hlm("Quillex\\6.0", empty), hlm("Kestrona\\1", real)}, null},
            // The first key whose folder holds the library is taken, whatever follows.
            {new String[] {hlm("Kestrona\\1", broken), hlm("Quillex\\5.0", real)}, NOT_LOADABLE},
            // The order is the list's, not the file's.
            {new String[] {hlm("Quillex\\5.0", real), hlm("Kestrona\\1", broken)}, NOT_LOADABLE},
            {new String[] {hlm("Quillex\\5.0", broken), hlm("Kestrona\\6.0", real)}, null},
            {new String[] {hcu("KROS", real), hlm("Kestrona\\5.0", broken)}, NOT_LOADABLE},
            {new String[] {hcu("KRO", broken), hcu("KROS", real)}, null},
            {new String[] {hcu("KRO", real)}, null},
            // The fallback comes after the whole list.
            {new String[] {hlm("Quillex\\4.0", real), hcu("KRO", broken)}, NOT_LOADABLE},
            {new String[] {hlm("Quillex\\4.0", real)}, null},
            {new String[] {hlm("Quillex\\6.0", real + "/")}, null},
            // Keys of another hive or another value name are not the platform's.
            {new String[] {Work.key("HLM", "SOFTWARE\\Varnholt\\KROS", "ExecPath", real),
                           Work.key("HCU", "SOFTWARE\\Varnholt\\Quillex\\6.0", "Path", real),
                           Work.key("HLM", "SOFTWARE\\Varnholt\\Quillex\\6.0", "ExecPath", real)},
             NOT_FOUND},
        };
        for (Object[] c : cases) {
            List<String> keys = Arrays.asList((String[]) c[0]);
            Work.registry(keys.toArray(new String[0]));
            assertEquals(keys.toString(), c[1], allocate());
        }
    }
}
