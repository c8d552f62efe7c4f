package jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * A call that waits for the worker longer than its connection's ThreadTimeout gives up with
 * "Thread timed out", and the bridge works on afterwards.
 *
 * What keeps the worker busy is a real engine call, no test hook: a connect that names a user
 * reads the platform's user-ID mapping file, and here that file is a named pipe, whose open
 * waits until the test opens its other end.
 */
public class TimeoutTest {
    static Path db;
    static Path pipe;
    static int henv;
    static KestronaConnectCLI timed;    // ThreadTimeout=1: its calls wait one second at most
    static KestronaConnectCLI patient;  // ThreadTimeout=0: no limit

    @BeforeClass
    public static void setUp() throws Exception {
        Path dir = Work.DIR;
        pipe = dir.resolve("users.pipe");
        Work.reset("Querrant_CFG_Path=" + pipe);
        Process mkfifo = new ProcessBuilder("mkfifo", pipe.toString()).inheritIO().start();
        assertEquals("mkfifo", 0, mkfifo.waitFor());
        db = Work.database("timeout.qxd",
                           "title Timeout\nform Item\n  field N number\n"
                               + "document Item\n  N = 1\ndocument Item\n  N = 2\n");
        henv = Cli.allocEnv();
        timed = Cli.connect(henv, "Database=" + db + ";ThreadTimeout=1");
        patient = Cli.connect(henv, "Database=" + db + ";ThreadTimeout=0");
    }

    @AfterClass
    public static void tearDown() throws Exception {
        release();  // should a test have left the worker waiting
        Cli.disconnect(timed);
        Cli.disconnect(patient);
        Cli.freeEnv(henv);
    }

    /**
     * Lets a reader of the pipe go on: opening both ends never waits, and the reader meets the
     * end of the file once this end is closed.
     */
    static void release() throws Exception {
        try (RandomAccessFile end = new RandomAccessFile(pipe.toFile(), "rw")) {
            end.write("[Users]\n".getBytes(StandardCharsets.US_ASCII));
        }
    }

    /**
     * Starts a connect that holds the worker until release(): it fails then, with its result in
     * result[0], as the mapping it reads names no such user.
     */
    static Thread block(KestronaConnectCLI blocker, int[] result) {
        assertEquals(0, blocker.sqlAllocConnect(henv));
        Thread busy = new Thread(() -> result[0] =
            blocker.sqlDriverConnect(blocker.hConn, "UID=nobody;PWD=x;Database=" + db));
        busy.setDaemon(true);
        busy.start();
        return busy;
    }

    /**
     * Until the connect holds the worker, a call of the timed statement goes through at once;
     * once it does, the call waits its second and gives up. The milliseconds it waited.
     */
    static long waitUntilBlocked(KestronaStmtCLI probe) throws InterruptedException {
        for (long end = System.nanoTime() + 30_000_000_000L; System.nanoTime() < end; ) {
            long start = System.nanoTime();
            int rc = probe.sqlColAttributes(probe.hStmt, 1, 0);
            long ms = (System.nanoTime() - start) / 1_000_000;
            if (rc == -1) {
                return ms;
            }
            assertEquals(0, rc);
            Thread.sleep(10);
        }
        fail("the call never gave up");
        return -1;
    }

    @Test
    public void aCallBlockedPastItsTimeOutGivesUp() throws Exception {
        KestronaStmtCLI s = Cli.prepare(timed.hConn, "SELECT N FROM Item ORDER BY N");
        KestronaStmtCLI waiting = Cli.prepare(patient.hConn, "SELECT N FROM Item ORDER BY N");

        KestronaConnectCLI blocker = new KestronaConnectCLI();
        int[] blockerResult = {0};
        Thread busy = block(blocker, blockerResult);
        long waited = waitUntilBlocked(s);
        assertTrue("gave up after " + waited + " ms", waited >= 950 && waited < 20_000);

        // A call without a limit waits on.
        int[] waitingResult = {-99};
        Thread wait = new Thread(() -> waitingResult[0] = waiting.sqlColAttributes(
            waiting.hStmt, 1, 0));
        wait.setDaemon(true);
        wait.start();
        wait.join(1500);
        assertTrue("the call without a limit came back while the worker was busy",
                   wait.isAlive());

        release();
        busy.join(30_000);
        assertFalse("the connect never ended", busy.isAlive());
        wait.join(30_000);
        assertFalse("the waiting call never ended", wait.isAlive());
        assertEquals(0, waitingResult[0]);
        assertEquals(1, waiting.attrColCount);

        // The time-out is the statement's record; the connect failed on its own connection.
        List<Cli.Record> records = Cli.stmtErrors(s);
        assertEquals(Arrays.asList(Cli.record("S1000", "Thread timed out")), records);
        assertEquals(-1, blockerResult[0]);
        assertEquals(Arrays.asList(Cli.record("S1000", "Unable to validate userid nobody"),
                                   Cli.record("28000", "Invalid authorization specification")),
                     Cli.connErrors(henv, blocker));
        assertEquals(Arrays.asList(), Cli.connErrors(henv, timed));

        // Everything works on: the statement that gave up, and the connection that was stuck.
        assertEquals(Arrays.asList("1", "2"), Cli.run(s, 1));
        assertEquals(Arrays.asList("1", "2"), Cli.run(waiting, 1));
        assertEquals(0, blocker.sqlDriverConnect(blocker.hConn, "Database=" + db));
        KestronaStmtCLI again = Cli.prepare(blocker.hConn, "SELECT N FROM Item WHERE N = 2");
        assertEquals(Arrays.asList("2"), Cli.run(again, 1));
        assertEquals(0, again.sqlFreeStmt(again.hStmt));
        Cli.disconnect(blocker);
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
        assertEquals(0, waiting.sqlFreeStmt(waiting.hStmt));
    }

    /**
     * A clear that gives up on the worker leaves the engine's bindings and their buffers as
     * they were: the engine still points at them, and the next clear drops both.
     */
    @Test
    public void aClearThatTimesOutKeepsTheBindings() throws Exception {
        KestronaStmtCLI s = Cli.prepare(timed.hConn, "SELECT N FROM Item WHERE N = ?");
        KestronaStmtCLI probe = Cli.prepare(timed.hConn, "SELECT N FROM Item");
        s.BindInt = 2;
        Cli.check(s, "bind", s.sqlBindParameter(s.hStmt, 1, Cli.JV_INT, 4, 0));
        assertEquals(Arrays.asList("2"), Cli.run(s, 1));

        KestronaConnectCLI blocker = new KestronaConnectCLI();
        int[] blockerResult = {0};
        Thread busy = block(blocker, blockerResult);
        waitUntilBlocked(probe);
        assertEquals(-1, s.clearParameters(s.hStmt));
        // The bridge goes on while the worker is held: a prepare copies its text, of about the
        // size of the int's buffer, before it gives up too. That copy takes memory the clear
        // may have let go of, which the statement's binding must not see.
        assertEquals(-1, probe.sqlPrepare(probe.hStmt, "SELECT N FROM Item"));
        release();
        busy.join(30_000);
        assertFalse("the connect never ended", busy.isAlive());
        assertEquals(-1, blockerResult[0]);
        assertEquals(Arrays.asList(Cli.record("S1000", "Thread timed out")), Cli.stmtErrors(s));
        // The engine still reads the value bound before the clear.
        assertEquals(Arrays.asList("2"), Cli.run(s, 1));

        // A clear that reaches the engine drops the binding: the statement lacks its parameter.
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(-1, s.sqlExecute(s.hStmt));
        assertEquals(Arrays.asList(Cli.record("07001", "Wrong number of parameters")),
                     Cli.stmtErrors(s));
        // Bound anew, it runs with the new value.
        s.BindInt = 1;
        Cli.check(s, "bind again", s.sqlBindParameter(s.hStmt, 1, Cli.JV_INT, 4, 0));
        assertEquals(Arrays.asList("1"), Cli.run(s, 1));

        assertEquals(0, probe.sqlFreeStmt(probe.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
        assertEquals(0, blocker.sqlFreeConnect(blocker.hConn));
    }
}
