package jvmtest;

import static org.junit.Assert.assertEquals;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaEnvCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * Connection and statement classes of another driver build, with fields missing or of another
 * type: each native that needs such a field reports the link error on its handle and returns
 * -1; no NoSuchFieldError reaches Java, the VM goes on, and the other natives still work.
 */
public class FieldsTest {
    static final String PREFIX = "[Varnholt][Kestrona Driver for JDBC]";
    static final List<String> NO_MEMORY = Arrays.asList("S1001 " + PREFIX
                                                        + "Memory allocation failure");

    static Path db;
    static int henv;
    static KestronaConnectCLI conn;

    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        db = Work.database("fields.qxd", "title Fields\nform Item\n  field N number\n"
                                             + "  field Name text\n"
                                             + "document Item\n  N = 1\n  Name = Ann\n");
        KestronaEnvCLI env = new KestronaEnvCLI();
        assertEquals(0, env.sqlAllocEnv());
        henv = KestronaEnvCLI.hEnv;
        conn = new KestronaConnectCLI();
        assertEquals(0, conn.sqlAllocConnect(henv));
        assertEquals(0, conn.sqlDriverConnect(conn.hConn, "Database=" + db));
    }

    @AfterClass
    public static void tearDown() {
        assertEquals(0, conn.sqlDisconnect(conn.hConn));
        assertEquals(0, conn.sqlFreeConnect(conn.hConn));
        assertEquals(0, new KestronaEnvCLI().sqlFreeEnv(henv));
    }

    static List<String> errors(KestronaStmtCLI s) {
        List<String> out = new ArrayList<>();
        while (out.size() < 50 && s.sqlStmtError(0, 0, s.hStmt) == 0) {
            out.add(s.sqlState + " " + s.ErrorMsg);
        }
        return out;
    }

    static List<String> errors(KestronaConnectCLI c) {
        List<String> out = new ArrayList<>();
        while (out.size() < 50 && c.sqlConnError(henv, c.hConn) == 0) {
            out.add(c.sqlState + " " + c.ErrorMsg);
        }
        return out;
    }

    @Test
    public void aMissingConnectionField() {
        KestronaConnectCLI c = new KestronaConnectCLI();
        assertEquals(0, c.sqlAllocConnect(henv));
        assertEquals(-1, c.sqlBrowseConnect(c.hConn, "Database=" + db));
        assertEquals(Arrays.asList("S1000 " + PREFIX + "Field not found, JNI link error."),
                     errors(c));
        // The browse never reached the engine: the connection is still free to connect.
        assertEquals(0, c.sqlDriverConnect(c.hConn, "Database=" + db));
        assertEquals(0, c.sqlDisconnect(c.hConn));
        assertEquals(0, c.sqlFreeConnect(c.hConn));
    }

    @Test
    public void missingStatementFields() {
        KestronaStmtCLI s = new KestronaStmtCLI();
        assertEquals(0, s.sqlAllocStmt(conn.hConn));
        assertEquals(0, s.sqlPrepare(s.hStmt, "SELECT N, Name FROM Item WHERE N = ?"));
        // BindInt is a long here; the parameter's description gives an int scale.
        assertEquals(-1, s.sqlBindParameter(s.hStmt, 1, 4, 4, 0));
        assertEquals(NO_MEMORY, errors(s));
        assertEquals(-1, s.sqlDescribeParam(s.hStmt, 1));
        assertEquals(NO_MEMORY, errors(s));
        // Bound through a kind whose field is as it should be, the statement runs.
        s.BindDouble = 1;
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, 7, 8, 0));
        assertEquals(0, s.sqlExecute(s.hStmt));
        assertEquals(0, s.sqlFetch(s.hStmt));

        // {column, kind}: DataString is no String, DataInt is missing.
        int[][] reads = {{2, 1}, {1, 4}};
        for (int[] r : reads) {
            assertEquals("kind " + r[1], -1, s.sqlGetData(s.hStmt, r[0], r[1], 0));
            assertEquals(NO_MEMORY, errors(s));
        }
        assertEquals(0, s.sqlGetData(s.hStmt, 1, 7, 0));
        assertEquals(1.0, s.DataDouble, 0.0);
        assertEquals(8, s.colLength);

        // attrColName is an int here; the count is read through its own field.
        assertEquals(-1, s.sqlColAttributes(s.hStmt, 1, 1));
        assertEquals(NO_MEMORY, errors(s));
        assertEquals(0, s.sqlColAttributes(s.hStmt, 1, 0));
        assertEquals(2, s.attrColCount);

        assertEquals(100, s.sqlFetch(s.hStmt));
        assertEquals(-1, s.sqlRowCount(s.hStmt));
        assertEquals(NO_MEMORY, errors(s));
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }
}
