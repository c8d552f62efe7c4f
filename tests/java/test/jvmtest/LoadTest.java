package jvmtest;

import static jvmtest.Cli.JV_INT;
import static jvmtest.Cli.record;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * Sixteen Java threads running queries at once through the one worker, on one shared connection
 * and on a connection each, for jvmtest.loadSeconds seconds: every call completes with its own
 * rows and its own diagnostics, and none waits forever.
 */
public class LoadTest {
    static final int THREADS = 16;
    static final long SECONDS = Long.getLong("jvmtest.loadSeconds", 20);

    static Path db;
    static int henv;

    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        StringBuilder text = new StringBuilder("title Load\nform Item\n  field N number\n"
                                               + "  field Name text\n");
        for (int n = 1; n <= THREADS; ++n) {
            text.append("document Item\n  N = ").append(n).append("\n  Name = Name ").append(n)
                .append('\n');
        }
        db = Work.database("load.qxd", text.toString());
        henv = Cli.allocEnv();
    }

    @AfterClass
    public static void tearDown() {
        Cli.freeEnv(henv);
    }

    /** The rows with N above n, as the scan query gives them. */
    static List<String> above(int n) {
        List<String> rows = new ArrayList<>();
        for (int k = n + 1; k <= THREADS; ++k) {
            rows.add(Integer.toString(k));
        }
        return rows;
    }

    /**
     * One thread's queries until the deadline; what went wrong goes into failures. With a
     * connection of its own (own not null), a record on the connection too.
     */
    static void queries(int t, int hdbc, KestronaConnectCLI own, long deadline,
                        Queue<String> failures, AtomicLong calls) {
        try {
            KestronaStmtCLI keyed = Cli.prepare(hdbc, "SELECT N, Name FROM Item WHERE N = ?");
            keyed.BindInt = t;
            assertEquals(0, keyed.sqlBindParameter(keyed.hStmt, 1, JV_INT, 4, 0));
            List<String> mine = Arrays.asList(t + "|Name " + t);
            long n = 0;
            for (int i = 0; System.nanoTime() < deadline; ++i) {
                assertEquals("thread " + t, mine, Cli.run(keyed, 2));
                // A statement of its own each round: allocation and release under load too.
                int from = (t + i) % THREADS;
                KestronaStmtCLI scan = Cli.prepare(hdbc,
                                                   "SELECT N FROM Item WHERE N > ? ORDER BY N");
                scan.BindInt = from;
                assertEquals(0, scan.sqlBindParameter(scan.hStmt, 1, JV_INT, 4, 0));
                assertEquals("thread " + t + " from " + from, above(from), Cli.run(scan, 1));
                assertEquals(0, scan.sqlFreeStmt(scan.hStmt));
                // An error of this thread's statement stays with it, alone.
                KestronaStmtCLI bad = Cli.statement(hdbc);
                assertEquals(-1, bad.sqlPrepare(bad.hStmt, "SELECT Nope" + t + " FROM Item"));
                assertEquals("thread " + t,
                             Arrays.asList(record("S0022", "Column not found - Nope" + t)),
                             Cli.stmtErrors(bad));
                // One the native posts itself, from this thread, while the worker works for
                // the others.
                assertEquals(-1, bad.sqlGetData(bad.hStmt, 32001, Cli.JV_STRING, 0));
                assertEquals("thread " + t,
                             Arrays.asList(record("S1093", "Invalid parameter number")),
                             Cli.stmtErrors(bad));
                assertEquals(0, bad.sqlFreeStmt(bad.hStmt));
                if (own != null) {
                    assertEquals(-1, own.sqlSetStringConnectOption(own.hConn, 109, ""));
                    assertEquals("thread " + t,
                                 Arrays.asList(record("01S00",
                                                      "Invalid string connection attribute")),
                                 Cli.connErrors(henv, own));
                }
                ++n;
            }
            assertEquals(0, keyed.clearParameters(keyed.hStmt));
            assertEquals(0, keyed.sqlFreeStmt(keyed.hStmt));
            calls.addAndGet(n);
        } catch (Throwable e) {
            failures.add("thread " + t + ": " + e);
        }
    }

    interface Body {
        void run(int thread, long deadline, Queue<String> failures, AtomicLong calls);
    }

    static void inThreads(String what, Body body) throws InterruptedException {
        Queue<String> failures = new ConcurrentLinkedQueue<>();
        AtomicLong calls = new AtomicLong();
        long deadline = System.nanoTime() + SECONDS * 1_000_000_000L;
        List<Thread> threads = new ArrayList<>();
        for (int t = 1; t <= THREADS; ++t) {
            final int thread = t;
            Thread th = new Thread(() -> body.run(thread, deadline, failures, calls));
            // A thread stuck in a native must not keep the VM from reporting.
            th.setDaemon(true);
            threads.add(th);
            th.start();
        }
        // Well past the deadline every thread must have ended: otherwise a call never returned.
        long limit = deadline + 60_000_000_000L;
        for (Thread th : threads) {
            th.join(Math.max(1, (limit - System.nanoTime()) / 1_000_000));
            if (th.isAlive()) {
                fail(what + ": a thread still waits in a call 60 s after the deadline");
            }
        }
        assertTrue(what + ": " + failures, failures.isEmpty());
        System.out.println(what + ": " + calls.get() + " rounds of three statements in " + SECONDS
                           + " s");
    }

    @Test
    public void sixteenThreadsShareOneConnection() throws InterruptedException {
        KestronaConnectCLI shared = Cli.connect(henv, "Database=" + db);
        try {
            inThreads("one shared connection",
                      (t, deadline, failures, calls) -> queries(t, shared.hConn, null,
                                                                deadline, failures, calls));
        } finally {
            Cli.disconnect(shared);
        }
    }

    @Test
    public void sixteenThreadsWithAConnectionEach() throws InterruptedException {
        inThreads("a connection each", (t, deadline, failures, calls) -> {
            try {
                KestronaConnectCLI own = Cli.connect(henv, "Database=" + db);
                queries(t, own.hConn, own, deadline, failures, calls);
                Cli.disconnect(own);
            } catch (Throwable e) {
                failures.add("thread " + t + ": " + e);
            }
        });
    }
}
