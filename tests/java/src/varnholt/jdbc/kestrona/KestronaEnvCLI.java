package varnholt.jdbc.kestrona;

public class KestronaEnvCLI {
    static {
        BridgeLibrary.load();
    }

    public static int hEnv;
    public String sqlState;
    public String ErrorMsg;

    public native int sqlAllocEnv();
    public native int sqlFreeEnv(int henv);
    public native int sqlEnvError(int henv);
}
