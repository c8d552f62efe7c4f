package jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.fail;

import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaEnvCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/** The calls a Java driver makes through the three classes, as the tests use them. */
final class Cli {
    private Cli() {}

    static final int JV_STRING = 1;
    static final int JV_BYTE = 2;
    static final int JV_SHORT = 3;
    static final int JV_INT = 4;
    static final int JV_LONG = 5;
    static final int JV_FLOAT = 6;
    static final int JV_DOUBLE = 7;
    static final int JV_DATE = 8;
    static final int JV_TIME = 9;
    static final int JV_TIMESTAMP = 10;

    /** The prefix of every record the engine and the bridge post. */
    static final String PREFIX = "[Varnholt][Kestrona Driver for JDBC]";
    static final int NOT_LOADED = 2748;

    /** One diagnostic record as an error native hands it out. */
    static final class Record {
        final String state;
        final String text;

        Record(String state, String text) {
            this.state = state;
            this.text = text;
        }

        @Override
        public boolean equals(Object o) {
            return o instanceof Record && ((Record) o).state.equals(state)
                && ((Record) o).text.equals(text);
        }

        @Override
        public int hashCode() {
            return Objects.hash(state, text);
        }

        @Override
        public String toString() {
            return state + " " + text;
        }
    }

    /** A record the engine's string table gives: SQLSTATE, then the prefix and the text. */
    static Record record(String state, String text) {
        return new Record(state, PREFIX + text);
    }

    /** The shared engine environment's handle. */
    static int allocEnv() {
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(0, env.sqlAllocEnv());
        int henv = KestronaEnvCLI.hEnv;
        assertNotEquals("the engine did not load: " + envErrors(henv), NOT_LOADED, henv);
        return henv;
    }

    static void freeEnv(int henv) {
        assertEquals(0, new KestronaEnvCLI().sqlFreeEnv(henv));
    }

    static KestronaConnectCLI connect(int henv, String text) {
        KestronaConnectCLI c = new KestronaConnectCLI();
        assertEquals(0, c.sqlAllocConnect(henv));
        int rc = c.sqlDriverConnect(c.hConn, text);
        if (rc != 0) {
            fail("connect " + text + ": " + rc + " " + connErrors(henv, c));
        }
        return c;
    }

    static void disconnect(KestronaConnectCLI c) {
        assertEquals(0, c.sqlDisconnect(c.hConn));
        assertEquals(0, c.sqlFreeConnect(c.hConn));
    }

    static List<Record> envErrors(int henv) {
        KestronaEnvCLI env = new KestronaEnvCLI();
        List<Record> out = new ArrayList<>();
        for (int i = 0; i < 50 && env.sqlEnvError(henv) == 0; ++i) {
            out.add(new Record(env.sqlState, env.ErrorMsg));
        }
        return out;
    }

    static List<Record> connErrors(int henv, KestronaConnectCLI c) {
        List<Record> out = new ArrayList<>();
        for (int i = 0; i < 50 && c.sqlConnError(henv, c.hConn) == 0; ++i) {
            out.add(new Record(c.sqlState, c.ErrorMsg));
        }
        return out;
    }

    static List<Record> stmtErrors(KestronaStmtCLI s) {
        List<Record> out = new ArrayList<>();
        for (int i = 0; i < 50 && s.sqlStmtError(0, 0, s.hStmt) == 0; ++i) {
            out.add(new Record(s.sqlState, s.ErrorMsg));
        }
        return out;
    }

    static KestronaStmtCLI statement(int hdbc) {
        KestronaStmtCLI s = new KestronaStmtCLI();
        assertEquals(0, s.sqlAllocStmt(hdbc));
        assertNotEquals(0, s.hStmt);
        return s;
    }

    static KestronaStmtCLI prepare(int hdbc, String sql) {
        KestronaStmtCLI s = statement(hdbc);
        check(s, "prepare " + sql, s.sqlPrepare(s.hStmt, sql));
        return s;
    }

    /** Fails with the statement's records unless rc is 0. */
    static void check(KestronaStmtCLI s, String what, int rc) {
        if (rc != 0) {
            fail(what + ": " + rc + " " + stmtErrors(s));
        }
    }

    /** Every row up to the end, each as its columns' texts joined by '|', NULL as "NULL". */
    static List<String> rows(KestronaStmtCLI s, int columns) {
        List<String> out = new ArrayList<>();
        for (;;) {
            int rc = s.sqlFetch(s.hStmt);
            if (rc == 100) {
                return out;
            }
            check(s, "fetch", rc);
            StringBuilder row = new StringBuilder();
            for (int c = 1; c <= columns; ++c) {
                check(s, "column " + c, s.sqlGetData(s.hStmt, c, JV_STRING, 0));
                row.append(c > 1 ? "|" : "").append(s.colLength == -1 ? "NULL" : s.DataString);
            }
            out.add(row.toString());
        }
    }

    /** Executes the prepared statement and reads its rows. */
    static List<String> run(KestronaStmtCLI s, int columns) {
        check(s, "execute", s.sqlExecute(s.hStmt));
        return rows(s, columns);
    }
}
