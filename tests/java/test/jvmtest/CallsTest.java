package jvmtest;

import static jvmtest.Cli.JV_BYTE;
import static jvmtest.Cli.JV_DATE;
import static jvmtest.Cli.JV_DOUBLE;
import static jvmtest.Cli.JV_FLOAT;
import static jvmtest.Cli.JV_INT;
import static jvmtest.Cli.JV_LONG;
import static jvmtest.Cli.JV_SHORT;
import static jvmtest.Cli.JV_STRING;
import static jvmtest.Cli.JV_TIME;
import static jvmtest.Cli.JV_TIMESTAMP;
import static jvmtest.Cli.record;
import static org.junit.Assert.assertEquals;

import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import java.util.function.Function;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * A driver's calls through the natives in a real VM: statements from allocation to release,
 * every column kind read, every parameter kind bound, and the failures the natives and the
 * engine report through the error natives.
 */
public class CallsTest {
    // Item 1234 has a value in every column; item 2 has only N and Price.
    static final String ITEMS = String.join("\n",
        "title Calls",
        "form Item",
        "  field N number",
        "  field Name text",
        "  field Price number fixed 2",
        "  field Born date",
        "  field Opens time",
        "  field Stamp timestamp",
        "document Item",
        "  N = 1234",
        "  Name = Ann Lee-Svensson",
        "  Price = 12.50",
        "  Born = 1990-05-17",
        "  Opens = 08:30:15",
        "  Stamp = 2024-02-29 23:59:58",
        "document Item",
        "  N = 2",
        "  Price = 3.25",
        "form Person",
        "  field Name text",
        "document Person",
        "  Name = Ren\u00e9e",
        "");

    static int henv;
    static KestronaConnectCLI conn;

    @BeforeClass
    public static void setUp() throws Exception {
        Work.reset();
        // The texts are in the code page the natives convert with (1252 unless told).
        Path db = Work.database("calls.qxd", ITEMS, Charset.forName("windows-1252"));
        henv = Cli.allocEnv();
        conn = Cli.connect(henv, "Database=" + db);
    }

    @AfterClass
    public static void tearDown() {
        Cli.disconnect(conn);
        Cli.freeEnv(henv);
    }

    @Test
    public void aQueryFromAllocationToRelease() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT N, Name, Price FROM Item ORDER BY N");
        // What the statement's columns are, before it runs: {column, code, expected}.
        Object[][] attributes = {
            {1, 0, 3}, {3, 0, 3},                       // the count, whatever the column
            {1, 1, "N"}, {2, 1, "Name"}, {3, 1, "Price"},
            {1, 2, 6}, {2, 2, 12}, {3, 2, 3},           // FLOAT, VARCHAR, DECIMAL
            {3, 4, 15}, {3, 5, 2},                      // a form field's DECIMAL: 15, 2 digits
            {2, 15, "Item"}, {2, 18, "Name"},
        };
        for (Object[] a : attributes) {
            int column = (Integer) a[0];
            int code = (Integer) a[1];
            String what = "column " + column + " attribute " + code;
            Cli.check(s, what, s.sqlColAttributes(s.hStmt, column, code));
            Object got;
            switch (code) {
                case 0: got = s.attrColCount; break;
                case 1: got = s.attrColName; break;
                case 2: got = s.attrColType; break;
                case 4: got = s.attrColPrecision; break;
                case 5: got = s.attrColScale; break;
                case 15: got = s.attrColTableName; break;
                default: got = s.attrColLabel; break;
            }
            assertEquals(what, a[2], got);
        }

        assertEquals(Arrays.asList("2|NULL|3.25", "1234|Ann Lee-Svensson|12.50"), Cli.run(s, 3));
        // The cursor closed at the end of the rows: the statement runs again.
        assertEquals(2, Cli.run(s, 3).size());
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    /** One sqlGetData case: the kind, the column, and what the fields must then hold. */
    static final class Read {
        final int kind;
        final int column;
        final int rc;
        final int length;
        final Function<KestronaStmtCLI, Object> field;
        final Object expected;

        Read(int kind, int column, int rc, int length, Function<KestronaStmtCLI, Object> field,
             Object expected) {
            this.kind = kind;
            this.column = column;
            this.rc = rc;
            this.length = length;
            this.field = field;
            this.expected = expected;
        }
    }

    @Test
    public void everyColumnKind() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn,
            "SELECT N, Name, Price, Born, Opens, Stamp FROM Item WHERE N = 1234");
        Cli.check(s, "execute", s.sqlExecute(s.hStmt));
        Cli.check(s, "fetch", s.sqlFetch(s.hStmt));
        Read[] reads = {
            new Read(JV_STRING, 2, 0, 16, t -> t.DataString, "Ann Lee-Svensson"),
            new Read(JV_STRING, 1, 0, 4, t -> t.DataString, "1234"),
            new Read(JV_STRING, 4, 0, 10, t -> t.DataString, "1990-05-17"),
            new Read(JV_SHORT, 1, 0, 2, t -> t.DataShort, (short) 1234),
            new Read(JV_INT, 1, 0, 4, t -> t.DataInt, 1234),
            new Read(JV_LONG, 1, 0, 4, t -> t.DataLongInt, 1234),
            new Read(JV_FLOAT, 1, 0, 4, t -> t.DataFloat, 1234f),
            new Read(JV_DOUBLE, 1, 0, 8, t -> t.DataDouble, 1234.0),
            new Read(JV_DOUBLE, 3, 0, 8, t -> t.DataDouble, 12.5),
            new Read(JV_DATE, 4, 0, 6,
                     t -> Arrays.asList(t.DataYear, t.DataMonth, t.DataDay),
                     Arrays.asList(1990, 5, 17)),
            new Read(JV_TIME, 5, 0, 6,
                     t -> Arrays.asList(t.DataHour, t.DataMinute, t.DataSecond),
                     Arrays.asList(8, 30, 15)),
            new Read(JV_TIMESTAMP, 6, 0, 16,
                     t -> Arrays.asList(t.DataTsYear, t.DataTsMonth, t.DataTsDay, t.DataTsHour,
                                        t.DataTsMinute, t.DataTsSecond, t.DataTsFraction),
                     Arrays.asList(2024, 2, 29, 23, 59, 58, 0)),
            // A double cut toward zero loses its fraction: 01004 and 1.
            new Read(JV_INT, 3, 1, 4, t -> t.DataInt, 12),
        };
        for (Read r : reads) {
            String what = "kind " + r.kind + " column " + r.column;
            s.colLength = -99;
            assertEquals(what + " " + Cli.stmtErrors(s), r.rc,
                         s.sqlGetData(s.hStmt, r.column, r.kind, 0));
            assertEquals(what, r.length, s.colLength);
            assertEquals(what, r.expected, r.field.apply(s));
        }

        // A one-byte integer is no C type the engine converts to: its answer comes back, and
        // neither field changes.
        s.DataByte = 77;
        s.colLength = -99;
        assertEquals(-1, s.sqlGetData(s.hStmt, 1, JV_BYTE, 0));
        assertEquals(77, s.DataByte);
        assertEquals(-99, s.colLength);
        assertEquals(Arrays.asList(record("07006", "Restricted data type attribute violation")),
                     Cli.stmtErrors(s));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void nullsPiecesAndArgumentsOutOfRange() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT Name, Born FROM Item WHERE N = 2");
        Cli.check(s, "execute", s.sqlExecute(s.hStmt));
        Cli.check(s, "fetch", s.sqlFetch(s.hStmt));
        s.DataString = "before";
        assertEquals(0, s.sqlGetData(s.hStmt, 1, JV_STRING, 0));
        assertEquals("", s.DataString);
        assertEquals(-1, s.colLength);
        s.DataYear = 99;
        assertEquals(0, s.sqlGetData(s.hStmt, 2, JV_DATE, 0));
        assertEquals(-1, s.colLength);
        assertEquals(0, s.DataYear);
        assertEquals(100, s.sqlFetch(s.hStmt));

        // Refused before the engine is asked: {column, kind}.
        int[][] refused = {{32001, JV_STRING}, {-1, JV_STRING}, {1, 0}, {1, 11}};
        for (int[] r : refused) {
            String what = "column " + r[0] + " kind " + r[1];
            assertEquals(what, -1, s.sqlGetData(s.hStmt, r[0], r[1], 0));
            assertEquals(what, Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
        }
        for (int code : new int[] {3, 14, 16, 17, 19}) {
            assertEquals("attribute " + code, -1, s.sqlColAttributes(s.hStmt, 1, code));
            assertEquals(Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
        }
        assertEquals(-1, s.sqlColAttributes(s.hStmt, 32001, 1));
        assertEquals(Arrays.asList(record("S1093", "Invalid parameter number")),
                     Cli.stmtErrors(s));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));

        // A long text in pieces: a buffer of 6 holds five characters and the terminator.
        s = Cli.prepare(conn.hConn, "SELECT Name FROM Item WHERE N = 1234");
        Cli.check(s, "execute", s.sqlExecute(s.hStmt));
        Cli.check(s, "fetch", s.sqlFetch(s.hStmt));
        String[] pieces = {"Ann L", "ee-Sv", "ensso", "n"};
        for (int i = 0; i < pieces.length; ++i) {
            assertEquals("piece " + i, i < 3 ? 1 : 0, s.sqlGetData(s.hStmt, 1, JV_STRING, 6));
            assertEquals(pieces[i], s.DataString);
        }
        // Buffer lengths below 2 and above 15360 read with 15360 bytes: the whole text.
        for (int length : new int[] {1, 15361}) {
            assertEquals(0, s.sqlGetData(s.hStmt, 1, JV_STRING, length));
            assertEquals("Ann Lee-Svensson", s.DataString);
        }
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    /** One bound parameter: the column it is compared with, its kind and Types code, its value. */
    static final class Bind {
        final String column;
        final int kind;
        final int types;
        final Consumer<KestronaStmtCLI> value;

        Bind(String column, int kind, int types, Consumer<KestronaStmtCLI> value) {
            this.column = column;
            this.kind = kind;
            this.types = types;
            this.value = value;
        }
    }

    @Test
    public void everyParameterKindFindsItsRow() {
        Bind[] binds = {
            new Bind("Name", JV_STRING, 12, t -> t.BindString = "Ann Lee-Svensson"),
            new Bind("Name", JV_STRING, 1, t -> t.BindString = "Ann Lee-Svensson"),
            new Bind("N", JV_SHORT, 5, t -> t.BindShort = 1234),
            new Bind("N", JV_INT, 4, t -> t.BindInt = 1234),
            new Bind("N", JV_FLOAT, 7, t -> t.BindFloat = 1234f),
            new Bind("N", JV_DOUBLE, 8, t -> t.BindDouble = 1234.0),
            new Bind("Price", JV_DOUBLE, 3, t -> t.BindDouble = 12.5),
            new Bind("Born", JV_DATE, 91, t -> {
                t.BindYear = 1990;
                t.BindMonth = 5;
                t.BindDay = 17;
            }),
            new Bind("Opens", JV_TIME, 92, t -> {
                t.BindHour = 8;
                t.BindMinute = 30;
                t.BindSecond = 15;
            }),
            new Bind("Stamp", JV_TIMESTAMP, 93, t -> {
                t.BindYear = 2024;
                t.BindMonth = 2;
                t.BindDay = 29;
                t.BindHour = 23;
                t.BindMinute = 59;
                t.BindSecond = 58;
                t.BindFraction = 0;
            }),
        };
        for (Bind b : binds) {
            String what = b.column + " kind " + b.kind + " types " + b.types;
            KestronaStmtCLI s = Cli.prepare(conn.hConn,
                                            "SELECT N FROM Item WHERE " + b.column + " = ?");
            b.value.accept(s);
            Cli.check(s, what, s.sqlBindParameter(s.hStmt, 1, b.kind, b.types, 0));
            assertEquals(what, Arrays.asList("1234"), Cli.run(s, 1));
            assertEquals(0, s.clearParameters(s.hStmt));
            assertEquals(0, s.sqlFreeStmt(s.hStmt));
        }
    }

    @Test
    public void aBindingIsKeptReusedAndCleared() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT N FROM Item WHERE N = ? OR N = ? ORDER BY N");
        // Parameter 2 first, then 1: both stay bound.
        s.BindInt = 2;
        assertEquals(0, s.sqlBindParameter(s.hStmt, 2, JV_INT, 4, 0));
        s.BindInt = 1234;
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, JV_INT, 4, 0));
        assertEquals(Arrays.asList("2", "1234"), Cli.run(s, 1));
        // The same kind again refills the buffer the engine holds: the next run sees the value.
        s.BindInt = 7;
        assertEquals(0, s.sqlBindParameter(s.hStmt, 2, JV_INT, 4, 0));
        assertEquals(Arrays.asList("1234"), Cli.run(s, 1));
        // After clearing, the engine holds no binding: the statement lacks its parameters.
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(-1, s.sqlExecute(s.hStmt));
        assertEquals(Arrays.asList(record("07001", "Wrong number of parameters")),
                     Cli.stmtErrors(s));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));

        // A NULL value of any kind reaches the engine as NULL, which stands only where a value
        // is written (INSERT, UPDATE), never in a comparison: {column, kind}.
        Object[][] nulls = {{"N", JV_INT}, {"N", JV_DOUBLE}, {"Name", JV_STRING}, {"Born", JV_DATE}};
        for (Object[] n : nulls) {
            String what = n[0] + " kind " + n[1];
            s = Cli.prepare(conn.hConn, "SELECT N FROM Item WHERE " + n[0] + " <> ?");
            assertEquals(what, 0, s.sqlBindParameter(s.hStmt, 1, (Integer) n[1], 0, 0));
            assertEquals(what, -1, s.sqlExecute(s.hStmt));
            assertEquals(what, Arrays.asList(record("S1000",
                             "NULL can only be used in INSERT item or UPDATE assignment")),
                         Cli.stmtErrors(s));
            assertEquals(0, s.clearParameters(s.hStmt));
            assertEquals(0, s.sqlFreeStmt(s.hStmt));
        }
        // Bound again with a value, the same buffer is no longer NULL.
        s = Cli.prepare(conn.hConn, "SELECT N FROM Item WHERE N <> ?");
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, JV_INT, 0, 0));
        s.BindInt = 2;
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, JV_INT, 4, 0));
        assertEquals(Arrays.asList("1234"), Cli.run(s, 1));
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void bindingsTheNativesRefuse() {
        KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT N FROM Item WHERE N = ?");
        s.BindInt = 1;
        // {parameter, kind, Types code}: one-byte and long kinds, numbers outside the markers,
        // a Types code without an SQL type.
        int[][] refused = {
            {1, JV_BYTE, -6}, {1, JV_LONG, 4}, {1, JV_LONG, -5}, {0, JV_INT, 4}, {2, JV_INT, 4},
            {1, JV_INT, 1111}, {1, 0, 4}, {1, 11, 4},
        };
        for (int[] r : refused) {
            String what = "parameter " + r[0] + " kind " + r[1] + " types " + r[2];
            assertEquals(what, -1, s.sqlBindParameter(s.hStmt, r[0], r[1], r[2], 0));
            assertEquals(what, Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
        }
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void parameterDescriptionsAndCursorNames() {
        // {compared column, column size, scale} of the marker the statement's check inferred.
        Object[][] markers = {{"Name", 254, 0}, {"Price", 15, 2}, {"N", 15, 0}, {"Born", 10, 0}};
        for (Object[] m : markers) {
            KestronaStmtCLI s = Cli.prepare(conn.hConn,
                                            "SELECT N FROM Item WHERE " + m[0] + " = ?");
            s.paramPrecision = -9;
            s.paramScale = -9;
            Cli.check(s, "describe", s.sqlDescribeParam(s.hStmt, 1));
            assertEquals((String) m[0], m[1], s.paramPrecision);
            assertEquals((String) m[0], (short) (int) (Integer) m[2], s.paramScale);
            assertEquals(-1, s.sqlDescribeParam(s.hStmt, 2));
            assertEquals(Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
            assertEquals(0, s.sqlFreeStmt(s.hStmt));
        }

        KestronaStmtCLI s = Cli.statement(conn.hConn);
        assertEquals(-1, s.sqlGetCursorName(s.hStmt));
        assertEquals(Arrays.asList(record("S1015", "No cursor name available")),
                     Cli.stmtErrors(s));
        assertEquals(0, s.sqlSetCursorName(s.hStmt, "Items_1"));
        assertEquals(0, s.sqlGetCursorName(s.hStmt));
        assertEquals("Items_1", s.cursorName);
        // A SELECT prepared without a name gets one made of its handle, unique among the
        // process's statements (a handle is an id here, whose upper half would repeat).
        KestronaStmtCLI named = Cli.prepare(conn.hConn, "SELECT N FROM Item");
        assertEquals(0, named.sqlGetCursorName(named.hStmt));
        assertEquals("SQL_CUR_" + Integer.toUnsignedString(named.hStmt), named.cursorName);
        assertEquals(-1, named.sqlSetCursorName(named.hStmt, "Items_1"));
        assertEquals(Arrays.asList(record("3C000", "Duplicate cursor name")),
                     Cli.stmtErrors(named));
        assertEquals(0, named.sqlFreeStmt(named.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void textsInTheCodePage() {
        // A character of the code page goes to the engine as its byte and comes back as itself.
        KestronaStmtCLI s = Cli.prepare(conn.hConn, "SELECT Name FROM Person WHERE Name = ?");
        s.BindString = "Ren\u00e9e";
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, JV_STRING, 12, 0));
        assertEquals(Arrays.asList("Ren\u00e9e"), Cli.run(s, 1));
        // One outside it is written as '?', which is no failure: it matches nothing here.
        s.BindString = "Ren\u03a9e";
        assertEquals(0, s.sqlBindParameter(s.hStmt, 1, JV_STRING, 12, 0));
        assertEquals(Arrays.asList(), Cli.run(s, 1));
        assertEquals(0, s.clearParameters(s.hStmt));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
        s = Cli.prepare(conn.hConn, "SELECT Name FROM Person WHERE Name = 'Ren\u00e9e'");
        assertEquals(Arrays.asList("Ren\u00e9e"), Cli.run(s, 1));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));
    }

    @Test
    public void errorsReachTheirHandle() {
        // The engine's own: a statement it cannot parse, on the statement only.
        KestronaStmtCLI s = Cli.statement(conn.hConn);
        assertEquals(-1, s.sqlPrepare(s.hStmt, "SELEC N FROM Item"));
        List<Cli.Record> records = Cli.stmtErrors(s);
        assertEquals(records.toString(), 1, records.size());
        assertEquals("37000", records.get(0).state);
        // Read once: the next call finds no record, and says so in the fields.
        assertEquals(100, s.sqlStmtError(0, 0, s.hStmt));
        assertEquals("00000", s.sqlState);
        assertEquals("", s.ErrorMsg);
        assertEquals(Arrays.asList(), Cli.connErrors(henv, conn));

        // The natives' own: cursor names and statement options.
        assertEquals(-1, s.sqlSetCursorName(s.hStmt, ""));
        assertEquals(Arrays.asList(record("34000", "Invalid cursor name")), Cli.stmtErrors(s));
        for (int which : new int[] {2, -1}) {
            assertEquals(-1, s.sqlGetStmtOption(s.hStmt, which));
            assertEquals(Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
            assertEquals(-1, s.sqlSetStmtOption(s.hStmt, which, 0));
            assertEquals(Arrays.asList(record("S1093", "Invalid parameter number")),
                         Cli.stmtErrors(s));
        }
        assertEquals(-1, s.sqlPrepare(s.hStmt, null));
        assertEquals(Arrays.asList(record("S1001", "Memory allocation failure")),
                     Cli.stmtErrors(s));
        assertEquals(0, s.sqlFreeStmt(s.hStmt));

        // A connection string the natives refuse, on the connection.
        KestronaConnectCLI c = new KestronaConnectCLI();
        assertEquals(0, c.sqlAllocConnect(henv));
        for (String text : new String[] {"", null}) {
            assertEquals(-1, c.sqlDriverConnect(c.hConn, text));
            assertEquals(Arrays.asList(record("01S00", "Invalid string connection attribute")),
                         Cli.connErrors(henv, c));
        }
        assertEquals(0, c.sqlFreeConnect(c.hConn));
    }
}
