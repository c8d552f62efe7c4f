package jvmtest;

import static jvmtest.Cli.JV_STRING;
import static jvmtest.Cli.record;
import static org.junit.Assert.assertEquals;

import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.function.ToIntFunction;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * The natives under a double-byte code page (QX_WIN32_CODEPAGE=932): a text converts only when
 * each character takes one byte; a character written as two bytes is refused with each native's
 * own message.
 */
public class CodePageTest {
    static final String TWO_BYTES = "\u65e5\u672c";  // two characters, four bytes in code page 932
    static final String ONE_BYTE = "\uff71";         // a half-width katakana: one byte, 0xB1

    static Path db;
    static int henv;
    static KestronaConnectCLI conn;

    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        db = Work.database("codepage.qxd",
                           "title CodePage\nform Item\n  field Name text\n"
                               + "document Item\n  Name = " + ONE_BYTE + "\n",
                           Charset.forName("windows-31j"));
        henv = Cli.allocEnv();
        conn = Cli.connect(henv, "Database=" + db);
    }

    @AfterClass
    public static void tearDown() {
        Cli.disconnect(conn);
        Cli.freeEnv(henv);
    }

    @Test
    public void aOneByteCharacterConverts() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn,
                                        "SELECT Name FROM Item WHERE Name = '" + ONE_BYTE + "'");
        assertEquals(Arrays.asList(ONE_BYTE), Cli.run(s, 1));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void aTwoByteCharacterIsRefused() {
        KestronaConnectCLI c = new KestronaConnectCLI();
        assertEquals(0, c.sqlAllocConnect(henv));
        List<Cli.Record> invalidString =
            Arrays.asList(record("01S00", "Invalid string connection attribute"));
        assertEquals(-1, c.sqlDriverConnect(c.hConn, "Database=" + TWO_BYTES + ".qxd"));
        assertEquals(invalidString, Cli.connErrors(henv, c));
        assertEquals(-1, c.sqlBrowseConnect(c.hConn, "Database=" + TWO_BYTES + ".qxd"));
        assertEquals(invalidString, Cli.connErrors(henv, c));
        assertEquals(-1, c.sqlSetStringConnectOption(c.hConn, 109, TWO_BYTES));
        assertEquals(invalidString, Cli.connErrors(henv, c));
        assertEquals(0, c.sqlFreeConnect(c.hConn));

        // Statement natives: {what, the call, the record}. 23341 has an empty insert.
        Object[][] cases = {
            {"prepare", (ToIntFunction<KestronaStmtCLI>) t ->
                 t.sqlPrepare(t.hStmt, "SELECT Name FROM Item WHERE Name = '" + TWO_BYTES + "'"),
             record("S1000", "")},
            {"cursor name", (ToIntFunction<KestronaStmtCLI>) t ->
                 t.sqlSetCursorName(t.hStmt, TWO_BYTES),
             record("S1093", "Invalid parameter number")},
            {"primary keys", (ToIntFunction<KestronaStmtCLI>) t ->
                 t.sqlPrimaryKeys(t.hStmt, TWO_BYTES),
             record("S1000", "")},
            {"bound text", (ToIntFunction<KestronaStmtCLI>) t -> {
                 t.BindString = TWO_BYTES;
                 return t.sqlBindParameter(t.hStmt, 1, JV_STRING, 12, 0);
             },
             record("S1000", "")},
        };
        for (Object[] k : cases) {
            KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT Name FROM Item WHERE Name = ?");
            @SuppressWarnings("unchecked")
            ToIntFunction<KestronaStmtCLI> call = (ToIntFunction<KestronaStmtCLI>) k[1];
            assertEquals((String) k[0], -1, call.applyAsInt(s));
            assertEquals((String) k[0], Arrays.asList(k[2]), Cli.stmtErrors(s));
            assertEquals(0, s.clearParameters(s.hStmt));
            assertEquals(0, s.sqlFreeStmt(s.hStmt));
        }
    }
}
