package varnholt.jdbc.kestrona;

// The statement class of another driver build: some fields missing, some of another type.
public class KestronaStmtCLI {
    static {
        BridgeLibrary.load();
    }

    public int hStmt;
    public String sqlState;
    public String ErrorMsg;

    public int colLength;
    public Object DataString;
    public byte DataByte;
    public short DataShort;
    public int DataLongInt;
    public float DataFloat;
    public double DataDouble;
    public int DataYear;
    public int DataMonth;
    public int DataDay;
    public int DataHour;
    public int DataMinute;
    public int DataSecond;
    public int DataTsYear;
    public int DataTsMonth;
    public int DataTsDay;
    public int DataTsHour;
    public int DataTsMinute;
    public int DataTsSecond;
    public int DataTsFraction;

    public int attrColCount;
    public int attrColType;
    public int attrColPrecision;
    public int attrColScale;
    public int attrColDisplaySize;
    public int attrColNullable;
    public int attrColUnsigned;
    public int attrColCurrency;
    public int attrColUpdatable;
    public int attrColAutoIncrement;
    public int attrColCaseSensitive;
    public int attrColSearchable;
    public int attrColName;
    public String attrColTableName;
    public String attrColLabel;

    public String cursorName;
    public int paramPrecision;
    public int paramScale;
    public int MaxRows;
    public int MaxFieldSize;

    public String BindString;
    public short BindShort;
    public long BindInt;
    public int BindFraction;
    public float BindFloat;
    public double BindDouble;
    public short BindYear;
    public short BindMonth;
    public short BindDay;
    public short BindHour;
    public short BindMinute;
    public short BindSecond;

    public native int sqlAllocStmt(int hdbc);
    public native int sqlPrepare(int hstmt, String sql);
    public native int sqlExecute(int hstmt);
    public native int sqlFreeStmt(int hstmt);
    public native int sqlFetch(int hstmt);
    public native int sqlGetData(int hstmt, int column, int kind, int bufferLength);
    public native int sqlColAttributes(int hstmt, int column, int attribute);
    public native int sqlRowCount(int hstmt);
    public native int sqlSetCursorName(int hstmt, String name);
    public native int sqlGetCursorName(int hstmt);
    public native int sqlStmtError(int henv, int hdbc, int hstmt);
    public native int sqlColumns(int hstmt, String table, String column);
    public native int sqlPrimaryKeys(int hstmt, String table);
    public native int sqlProcedures(int hstmt);
    public native int sqlGetTypeInfo(int hstmt);
    public native int sqlSpecialColumns(int hstmt, int identifierType, String table, int scope,
                                        int nullable);
    public native int sqlStatistics(int hstmt, String table, int unique, int accuracy);
    public native int sqlTables(int hstmt, String tableTypes, String tableName);
    public native int sqlTableTypes(int hstmt);
    public native int sqlBindParameter(int hstmt, int parameter, int kind, int typesCode,
                                       int scale);
    public native int clearParameters(int hstmt);
    public native int sqlDescribeParam(int hstmt, int parameter);
    public native int sqlGetStmtOption(int hstmt, int which);
    public native int sqlSetStmtOption(int hstmt, int which, int value);
}
