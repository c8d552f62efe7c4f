package jvmtest;

import static org.junit.Assert.assertEquals;

import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaEnvCLI;

/** An environment class whose hEnv has another type: the native says so, the VM goes on. */
public class EnvFieldTest {
    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
    }

    @Test
    public void theHandleFieldIsMissing() {
        KestronaEnvCLI env = new KestronaEnvCLI();
        KestronaEnvCLI.hEnv = 5;
        // -1 and no record; no NoSuchFieldError reaches Java, and the field stays as it was.
        assertEquals(-1, env.sqlAllocEnv());
        assertEquals(5, KestronaEnvCLI.hEnv);
        assertEquals(-1, env.sqlAllocEnv());
        assertEquals(5, KestronaEnvCLI.hEnv);
    }
}
