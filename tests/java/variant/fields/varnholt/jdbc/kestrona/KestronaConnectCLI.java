package varnholt.jdbc.kestrona;

// The connection class of another driver build: no sBrowseList.
public class KestronaConnectCLI {
    static {
        BridgeLibrary.load();
    }

    public int hConn;
    public String sqlState;
    public String ErrorMsg;
    public String sOption;
    public int iOption;

    public native int sqlAllocConnect(int henv);
    public native int sqlFreeConnect(int hdbc);
    public native int sqlDriverConnect(int hdbc, String connection);
    public native int sqlBrowseConnect(int hdbc, String browse);
    public native int sqlDisconnect(int hdbc);
    public native int sqlConnError(int henv, int hdbc);
    public native int sqlSetStringConnectOption(int hdbc, int option, String text);
    public native int sqlSetIntConnectOption(int hdbc, int option, int value);
    public native int sqlGetStringConnectOption(int hdbc, int option);
    public native int sqlGetIntConnectOption(int hdbc, int option);
    public native int sqlGetStringInfo(int hdbc, int infoType);
    public native int sqlGetIntInfo(int hdbc, int infoType);
}
