import java.util.ArrayList;
import java.util.List;
import varnholt.jdbc.kestrona.KestronaConnectCLI;
import varnholt.jdbc.kestrona.KestronaEnvCLI;
import varnholt.jdbc.kestrona.KestronaStmtCLI;

/**
 * JavaQueryDemo: a query from Java through jvmbridge, the natives a Java driver calls: the
 * environment, a connection, a prepared statement with its text parameters bound, the rows
 * fetched and read as text, printed as a table.
 *
 *   java -Djava.library.path=BIN JavaQueryDemo CONNECTION "SELECT ... ?" [VALUE ...]
 *
 * BIN holds libjvmbridge.so beside libsqlcore.so; the registry file that QX_WIN32_REGISTRY names
 * gives the platform's folder. Exit status: 0 when the query ran, 1 when it failed (its
 * diagnostics printed), 2 when the engine could not be loaded or the database not connected.
 */
public final class JavaQueryDemo {
    private static final int JV_STRING = 1;
    private static final int TYPES_VARCHAR = 12;
    private static final int ENGINE_NOT_LOADED = 2748;

    public static void main(String[] args) {
        if (args.length < 2) {
            System.err.println("usage: JavaQueryDemo CONNECTION \"SELECT ...\" [VALUE ...]");
            System.exit(2);
        }
        System.exit(run(args[0], args[1], java.util.Arrays.copyOfRange(args, 2, args.length)));
    }

    private static int run(String connection, String sql, String[] values) {
        KestronaEnvCLI env = new KestronaEnvCLI();
        if (env.sqlAllocEnv() != 0) {
            System.err.println("JavaQueryDemo: no environment");
            return 2;
        }
        int henv = KestronaEnvCLI.hEnv;
        if (henv == ENGINE_NOT_LOADED) {
            while (env.sqlEnvError(henv) == 0) {
                System.err.println(env.sqlState + " " + env.ErrorMsg);
            }
            env.sqlFreeEnv(henv);
            return 2;
        }
        KestronaConnectCLI conn = new KestronaConnectCLI();
        int status = 2;
        if (conn.sqlAllocConnect(henv) == 0) {
            if (conn.sqlDriverConnect(conn.hConn, connection) == 0) {
                status = query(conn.hConn, sql, values) ? 0 : 1;
                conn.sqlDisconnect(conn.hConn);
            } else {
                while (conn.sqlConnError(henv, conn.hConn) == 0) {
                    System.err.println(conn.sqlState + " " + conn.ErrorMsg);
                }
            }
            conn.sqlFreeConnect(conn.hConn);
        }
        env.sqlFreeEnv(henv);
        return status;
    }

    private static boolean query(int hdbc, String sql, String[] values) {
        KestronaStmtCLI stmt = new KestronaStmtCLI();
        if (stmt.sqlAllocStmt(hdbc) != 0) {
            return false;
        }
        boolean ok = stmt.sqlPrepare(stmt.hStmt, sql) == 0;
        for (int i = 0; ok && i < values.length; ++i) {
            stmt.BindString = values[i];
            ok = stmt.sqlBindParameter(stmt.hStmt, i + 1, JV_STRING, TYPES_VARCHAR, 0) == 0;
        }
        ok = ok && stmt.sqlExecute(stmt.hStmt) == 0;
        if (ok) {
            ok = print(stmt);
        }
        if (!ok) {
            while (stmt.sqlStmtError(0, 0, stmt.hStmt) == 0) {
                System.out.println(stmt.sqlState + " " + stmt.ErrorMsg);
            }
        }
        stmt.clearParameters(stmt.hStmt);
        stmt.sqlFreeStmt(stmt.hStmt);
        return ok;
    }

    /** The result as a table: the column names, a rule, the rows, their count. */
    private static boolean print(KestronaStmtCLI stmt) {
        if (stmt.sqlColAttributes(stmt.hStmt, 1, 0) != 0) {
            return false;
        }
        int columns = stmt.attrColCount;
        List<String[]> lines = new ArrayList<>();
        String[] names = new String[columns];
        for (int c = 0; c < columns; ++c) {
            if (stmt.sqlColAttributes(stmt.hStmt, c + 1, 1) != 0) {
                return false;
            }
            names[c] = stmt.attrColName;
        }
        lines.add(names);
        int rc;
        while ((rc = stmt.sqlFetch(stmt.hStmt)) == 0 || rc == 1) {
            String[] row = new String[columns];
            for (int c = 0; c < columns; ++c) {
                // A text longer than one buffer comes in pieces, the last with result 0.
                StringBuilder value = new StringBuilder();
                int got;
                do {
                    got = stmt.sqlGetData(stmt.hStmt, c + 1, JV_STRING, 0);
                    if (got != 0 && got != 1) {
                        return false;
                    }
                    value.append(stmt.DataString);
                } while (got == 1);
                row[c] = stmt.colLength == -1 ? "NULL" : value.toString();
            }
            lines.add(row);
        }
        if (rc != 100) {
            return false;
        }
        int[] width = new int[columns];
        for (String[] line : lines) {
            for (int c = 0; c < columns; ++c) {
                width[c] = Math.max(width[c], line[c].length());
            }
        }
        for (int i = 0; i < lines.size(); ++i) {
            StringBuilder text = new StringBuilder();
            for (int c = 0; c < columns; ++c) {
                text.append(c > 0 ? " | " : "");
                String cell = lines.get(i)[c];
                // Padded but for the last column, so no line ends in blanks.
                text.append(c + 1 < columns ? String.format("%-" + width[c] + "s", cell) : cell);
            }
            System.out.println(text);
            if (i == 0) {
                StringBuilder rule = new StringBuilder();
                for (int c = 0; c < columns; ++c) {
                    rule.append(c > 0 ? "-+-" : "").append("-".repeat(width[c]));
                }
                System.out.println(rule);
            }
        }
        int rows = lines.size() - 1;
        System.out.println("(" + rows + " row" + (rows == 1 ? "" : "s") + ")");
        return true;
    }
}
