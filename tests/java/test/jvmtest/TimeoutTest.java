package jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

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

    @Test
    public void aCallBlockedPastItsTimeOutGivesUp() throws Exception {
        KestronaStmtCLI s = Cli.prepare(timed.hConn, "SELECT N FROM Item ORDER BY N");
        KestronaStmtCLI waiting = Cli.prepare(patient.hConn, "SELECT N FROM Item ORDER BY N");

        KestronaConnectCLI blocker = new KestronaConnectCLI();
        assertEquals(0, blocker.sqlAllocConnect(henv));
        int[] blockerResult = {0};
        Thread busy = new Thread(() -> blockerResult[0] =
            blocker.sqlDriverConnect(blocker.hConn, "UID=nobody;PWD=x;Database=" + db));
        busy.setDaemon(true);
        busy.start();

        // Until the connect holds the worker, the call goes through at once; once it does, the
        // call waits its second and gives up.
        long waited = -1;
        for (long end = System.nanoTime() + 30_000_000_000L; System.nanoTime() < end; ) {
            long start = System.nanoTime();
            int rc = s.sqlColAttributes(s.hStmt, 1, 0);
            long ms = (System.nanoTime() - start) / 1_000_000;
            if (rc == -1) {
                waited = ms;
                break;
            }
            assertEquals(0, rc);
            Thread.sleep(10);
        }
        assertTrue("the call never gave up", waited >= 0);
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
}
