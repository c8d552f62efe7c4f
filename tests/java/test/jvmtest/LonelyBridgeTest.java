package jvmtest;

import static org.junit.Assert.assertEquals;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaEnvCLI;

/**
 * A bridge whose folder holds no engine: a copy of it alone in a folder, loaded by the classes
 * in place of the built one (a VM of its own, since a VM binds the natives to one library).
 */
public class LonelyBridgeTest {
    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        Path copy = Work.folder("lonely").resolve("libjvmbridge.so");
        Files.copy(Paths.get(Work.BRIDGE), copy);
        // Read by the classes' loader at their first use, which comes after this.
        System.setProperty("jvmbridge.library", copy.toString());
    }

    @Test
    public void theEngineBesideTheBridgeIsMissing() {
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(0, env.sqlAllocEnv());
        assertEquals(Cli.NOT_LOADED, KestronaEnvCLI.hEnv);
        assertEquals(0, env.sqlEnvError(Cli.NOT_LOADED));
        assertEquals("S1000", env.sqlState);
        assertEquals(Cli.PREFIX + " Failed to load \"libsqlcore.so\" Querrant driver's DLL",
                     env.ErrorMsg);
        assertEquals(100, env.sqlEnvError(Cli.NOT_LOADED));
        assertEquals(-1, new KestronaConnectCLI().sqlAllocConnect(Cli.NOT_LOADED));
        assertEquals(0, env.sqlFreeEnv(Cli.NOT_LOADED));
        // Every allocation tries again, and fails the same way.
        assertEquals(0, env.sqlAllocEnv());
        assertEquals(Cli.NOT_LOADED, KestronaEnvCLI.hEnv);
        assertEquals(0, env.sqlEnvError(Cli.NOT_LOADED));
        assertEquals(Cli.PREFIX + " Failed to load \"libsqlcore.so\" Querrant driver's DLL",
                     env.ErrorMsg);
        assertEquals(0, env.sqlFreeEnv(Cli.NOT_LOADED));
    }
}
