package varnholt.jdbc.kestrona;

// The environment class of another driver build: hEnv is not the static int the natives write.
public class KestronaEnvCLI {
    static {
        BridgeLibrary.load();
    }

    public static long hEnv;
    public String sqlState;
    public String ErrorMsg;

    public native int sqlAllocEnv();
    public native int sqlFreeEnv(int henv);
    public native int sqlEnvError(int henv);
}
